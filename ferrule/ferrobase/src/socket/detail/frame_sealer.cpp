#include "ferrule/ferrobase/src/socket/detail/frame_sealer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/socket/detail/resume_handler.h"
#include "ferrule/ferrobase/support/spin_advisor.h"

namespace ferrule::ferrobase::socket::detail {
namespace {

using ferrule::ferrobase::noise::kTagLength;
using ferrule::ferrobase::support::cpu_relax;
using ferrule::ferrobase::support::SpinAdvisor;
using Clock = std::chrono::steady_clock;

/// After a burst the worker stays awake for the next one: it spins for
/// kWorkerSpin, which covers the gap between the bursts of a stream on an
/// idle machine (the task writing the previous burst, its callers queueing
/// the next), then sleeps on the sealer's own wake-up for up to kWorkerPark,
/// so a slower stream (or a busy machine, where a spinning thread soon loses
/// its processor) costs one wake-up instead of a pool job; then it gives its
/// pool thread back.
constexpr std::chrono::microseconds kWorkerSpin{30};
constexpr std::chrono::milliseconds kWorkerPark{5};

/// How long the task looks for progress between its other work before it
/// parks until the worker wakes it: the sealing time of the frames it waits
/// for at a slow 1 GB/s, plus a margin. Waking a sleeping thread costs about
/// as much as sealing a 16 KiB frame, so the worker's result is looked for
/// this way first; the runtime keeps running its other handlers meanwhile.
constexpr std::chrono::microseconds kPollMargin{10};
constexpr double kPollNanosecondsPerByte = 1.0;

/// The size of a cache line.
constexpr std::size_t kCacheLine = 64;

/// Spins between readings of the clock while the worker spins.
constexpr int kSpinsPerClockCheck = 64;

/// The progress word: frames sealed in the low bits, then the flags.
constexpr std::uint64_t kSealedMask = 0xFFFF'FFFFu;
constexpr std::uint64_t kFinished = std::uint64_t{1} << 32;
constexpr std::uint64_t kNoResult = std::uint64_t{1} << 33;

[[nodiscard]] bool word_reached(std::uint64_t word, std::size_t frames) noexcept {
  return (word & kFinished) != 0 || (word & kSealedMask) >= frames;
}

}  // namespace

SealOutcome seal_orders(const ferrule::ferrobase::noise::Aes256GcmCipher& cipher, std::span<const SealOrder> orders,
                        std::uint8_t* storage) {
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const auto& order = orders[i];
    const std::span<std::uint8_t> out(storage + order.offset, order.plaintext.size() + kTagLength);
    auto sealed = cipher.seal_to(ferrule::ferrobase::noise::make_nonce(order.counter), {}, order.plaintext, out);
    if (!sealed) return SealOutcome{i, sealed.error()};
  }
  return SealOutcome{orders.size(), std::nullopt};
}

/// What the sender task and the pool worker share. The task fills `orders`
/// and `storage`, then raises `requests`; the worker seals and publishes its
/// progress word after each frame; the task reads the word, or parks its
/// continuation for the worker to fire. One burst is in flight at a time.
struct FrameSealerState : std::enable_shared_from_this<FrameSealerState> {
  FrameSealerState(asio::any_io_executor task_executor, asio::any_io_executor blocking_executor,
                   std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> frame_cipher)
      : runtime(std::move(task_executor)),
        blocking(std::move(blocking_executor)),
        cipher(std::move(frame_cipher)) {}

  // [SECTION] The task's side

  /// Hands the planned burst to the worker: wakes a sleeping worker, or
  /// posts a worker job when none is awake.
  void start(std::shared_ptr<ferrule::ferrobase::binary::Bytes> burst_storage) {
    storage = std::move(burst_storage);
    error.reset();
    // The worker does not touch the word between bursts; the request below
    // publishes it with the orders.
    progress.store(0, std::memory_order_relaxed);
    requests.fetch_add(1, std::memory_order_seq_cst);
    if (worker_parked.load(std::memory_order_seq_cst)) {
      // Under the lock, so the worker cannot be between its look at the
      // request and its sleep.
      const std::lock_guard lock(park_mutex);
      park_wake.notify_one();
    }
    if (worker_awake.load(std::memory_order_seq_cst)) return;
    bool expected = false;
    if (!worker_awake.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) return;
    asio::post(blocking, Job(shared_from_this()));
  }

  [[nodiscard]] SealProgress read_progress() const {
    const auto word = progress.load(std::memory_order_acquire);
    SealProgress out;
    out.sealed = static_cast<std::size_t>(word & kSealedMask);
    out.finished = (word & kFinished) != 0;
    out.has_result = (word & kNoResult) == 0;
    // Written by the worker before the finishing word.
    if (out.finished) out.error = error;
    return out;
  }

  /// Keeps `resume` to be fired once `frames` are sealed (or the burst is
  /// finished), or fires it now when that is already so.
  void park_task(std::size_t frames, ResumeHandler resume) {
    task_resume = std::move(resume);
    wake_at.store(frames, std::memory_order_relaxed);
    task_parked.store(true, std::memory_order_seq_cst);
    if (!word_reached(progress.load(std::memory_order_seq_cst), frames)) return;
    // The worker got there first; whoever clears the flag fires.
    if (task_parked.exchange(false, std::memory_order_acq_rel)) std::exchange(task_resume, nullptr)();
  }

  // [SECTION] The worker's side

  /// The worker's loop: seal each burst handed over, until none comes for a
  /// while.
  void work() {
    while (wait_for_request()) seal_burst();
  }

  /// A job destroyed without running (the pool shut down): a burst handed
  /// over gets no result.
  void abandon() {
    worker_awake.store(false, std::memory_order_seq_cst);
    if (requests.load(std::memory_order_seq_cst) == served) return;
    bool expected = false;
    if (!worker_awake.compare_exchange_strong(expected, true, std::memory_order_seq_cst)) return;
    served = requests.load(std::memory_order_acquire);
    storage.reset();
    publish(kFinished | kNoResult);
    worker_awake.store(false, std::memory_order_seq_cst);
  }

  /// Called when the sealer is released: a waiting worker stops at once.
  void stop() {
    stopping.store(true, std::memory_order_seq_cst);
    const std::lock_guard lock(park_mutex);
    park_wake.notify_one();
  }

  /// A pool job that runs the worker's loop.
  class Job {
   public:
    explicit Job(std::shared_ptr<FrameSealerState> state) noexcept : state_(std::move(state)) {}
    Job(Job&& other) noexcept : state_(std::move(other.state_)), ran_(other.ran_) {}
    Job& operator=(Job&&) = delete;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
      if (state_ && !ran_) state_->abandon();
    }
    void operator()() {
      ran_ = true;
      state_->work();
    }

   private:
    std::shared_ptr<FrameSealerState> state_;
    bool ran_ = false;
  };

  /// The sender task's executor, where it resumes.
  asio::any_io_executor runtime;
  asio::any_io_executor blocking;
  std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> cipher;
  /// Filled by the task before start(); read by the worker until it
  /// finishes the burst.
  std::vector<SealOrder> orders;
  /// Whether the task looks for progress before it parks (task only).
  SpinAdvisor task_poll;

 private:
  [[nodiscard]] bool has_request() const noexcept { return requests.load(std::memory_order_seq_cst) != served; }

  /// Waits a while for a burst (spinning, then asleep); false (the worker
  /// is no longer awake) when none came.
  [[nodiscard]] bool wait_for_request() {
    for (;;) {
      if (stopping.load(std::memory_order_relaxed)) return give_back();
      if (has_request()) return take_request();
      if (worker_spin.should_spin()) {
        const auto spin_end = Clock::now() + kWorkerSpin;
        for (int spins = 1;; ++spins) {
          if (has_request()) {
            worker_spin.on_hit();
            return take_request();
          }
          if (stopping.load(std::memory_order_relaxed)) return give_back();
          cpu_relax();
          if (spins % kSpinsPerClockCheck == 0 && Clock::now() >= spin_end) break;
        }
        worker_spin.on_miss();
      }
      worker_parked.store(true, std::memory_order_seq_cst);
      {
        std::unique_lock lock(park_mutex);
        park_wake.wait_for(lock, kWorkerPark,
                           [this] { return has_request() || stopping.load(std::memory_order_seq_cst); });
      }
      worker_parked.store(false, std::memory_order_relaxed);
      if (has_request()) return take_request();
      if (!give_back()) return false;
    }
  }

  [[nodiscard]] bool take_request() {
    served = requests.load(std::memory_order_acquire);
    return true;
  }

  /// Gives the pool thread back. A burst handed over meanwhile is still
  /// served here, unless the task has posted a new job for it: true when
  /// this worker goes on.
  [[nodiscard]] bool give_back() {
    worker_awake.store(false, std::memory_order_seq_cst);
    if (stopping.load(std::memory_order_seq_cst) || !has_request()) return false;
    bool expected = false;
    return worker_awake.compare_exchange_strong(expected, true, std::memory_order_seq_cst);
  }

  /// Seals the burst frame by frame, publishing after each.
  void seal_burst() {
    const std::size_t count = orders.size();
    std::uint8_t* const out = storage->data();
    std::size_t done = 0;
    std::uint64_t flags = kFinished;
    for (; done < count; ++done) {
      const auto& order = orders[done];
      std::expected<void, ferrule::ferrobase::noise::AeadErrorKind> sealed;
      try {
        sealed = cipher->seal_to(ferrule::ferrobase::noise::make_nonce(order.counter), {}, order.plaintext,
                                 std::span<std::uint8_t>(out + order.offset, order.plaintext.size() + kTagLength));
      } catch (...) {
        // A cipher that throws gives no result; the task ends.
        flags |= kNoResult;
        break;
      }
      if (!sealed) {
        error = sealed.error();
        break;
      }
      // The last frame is published with the end of the burst below.
      if (done + 1 < count) publish(done + 1);
    }
    // Released before the task can see the end, so it finds its storage
    // unshared.
    storage.reset();
    publish(flags | done);
  }

  /// Publishes `word` and fires a parked task that it lets go on.
  void publish(std::uint64_t word) {
    progress.store(word, std::memory_order_seq_cst);
    if (!task_parked.load(std::memory_order_seq_cst)) return;
    if (!word_reached(word, wake_at.load(std::memory_order_relaxed))) return;
    if (task_parked.exchange(false, std::memory_order_acq_rel)) std::exchange(task_resume, nullptr)();
  }

  /// Written by the task before a request; the worker lets go of it before
  /// it finishes the burst.
  std::shared_ptr<ferrule::ferrobase::binary::Bytes> storage;
  /// Why the frame after the sealed ones failed; written by the worker
  /// before it finishes the burst.
  std::optional<ferrule::ferrobase::noise::AeadErrorKind> error;
  /// The current burst's progress word; "finished" while none is in flight.
  /// Each side's hot words sit on cache lines of their own, so the side
  /// that spins on one is not disturbed by writes to the others.
  alignas(kCacheLine) std::atomic<std::uint64_t> progress{kFinished};

  /// The task's parked continuation, owned by whoever clears `task_parked`.
  alignas(kCacheLine) std::atomic<bool> task_parked{false};
  std::atomic<std::size_t> wake_at{0};
  ResumeHandler task_resume;

  /// Bursts handed over so far, and the last one the worker took (the
  /// active worker only).
  alignas(kCacheLine) std::atomic<std::uint64_t> requests{0};
  std::uint64_t served = 0;
  /// A worker job is posted or running.
  std::atomic<bool> worker_awake{false};
  /// The worker sleeps on `park_wake` (or is about to).
  std::atomic<bool> worker_parked{false};
  std::atomic<bool> stopping{false};
  std::mutex park_mutex;
  std::condition_variable park_wake;
  /// Whether the worker spins before it sleeps (the active worker only).
  SpinAdvisor worker_spin;
};

FrameSealer::FrameSealer(asio::any_io_executor runtime, asio::any_io_executor blocking,
                         std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> cipher)
    : state_(std::make_shared<FrameSealerState>(std::move(runtime), std::move(blocking), std::move(cipher))) {
}

FrameSealer::~FrameSealer() {
  state_->stop();
}

std::vector<SealOrder>& FrameSealer::orders() noexcept {
  return state_->orders;
}

SealOutcome FrameSealer::seal_here(std::uint8_t* storage) const {
  return seal_orders(*state_->cipher, state_->orders, storage);
}

void FrameSealer::start_on_pool(std::shared_ptr<ferrule::ferrobase::binary::Bytes> storage) {
  state_->start(std::move(storage));
}

SealProgress FrameSealer::progress() const {
  return state_->read_progress();
}

ferrule::ferrobase::support::Task<SealProgress> FrameSealer::wait_until(std::size_t frames) {
  // The state stays alive in this frame: the worker may outlive the sealer.
  const auto state = state_;
  auto now = state->read_progress();
  if (now.reached(frames)) co_return now;

  // Look for progress between the runtime's other handlers for about as
  // long as sealing the awaited frames should take; then park until the
  // worker wakes us.
  if (state->task_poll.should_spin()) {
    std::size_t bytes = 0;
    for (std::size_t i = now.sealed; i < frames && i < state->orders.size(); ++i) {
      bytes += state->orders[i].plaintext.size();
    }
    const auto deadline = Clock::now() + kPollMargin +
                          std::chrono::nanoseconds(static_cast<std::int64_t>(bytes * kPollNanosecondsPerByte));
    for (;;) {
      co_await asio::post(state->runtime, asio::use_awaitable);
      now = state->read_progress();
      if (now.reached(frames)) {
        state->task_poll.on_hit();
        co_return now;
      }
      if (Clock::now() >= deadline) break;
    }
    state->task_poll.on_miss();
  }
  // The initiation holds a plain pointer only: GCC 12 may destroy a
  // temporary inside a co_await expression twice, which a captured
  // shared_ptr would not survive.
  const auto initiation = [raw_state = state.get(), frames](auto handler) {
    raw_state->park_task(frames, make_resume_handler(std::move(handler)));
  };
  for (;;) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
    // A wake-up meant for an earlier wait may come first: look again.
    now = state->read_progress();
    if (now.reached(frames)) co_return now;
  }
}

}  // namespace ferrule::ferrobase::socket::detail
