#include "ferrule/ferrobase/src/socket/detail/frame_sealer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/support/spin_advisor.h"

namespace ferrule::ferrobase::socket::detail {
namespace {

using ferrule::ferrobase::noise::kTagLength;
using ferrule::ferrobase::support::cpu_relax;
using ferrule::ferrobase::support::SpinAdvisor;
using Clock = std::chrono::steady_clock;
/// The waiting task's continuation.
using SealHandler = std::move_only_function<void(std::optional<SealOutcome>)>;

/// After a batch the worker stays awake for the next one: it spins for
/// kWorkerSpin, which covers the gap between the frames of a burst on an
/// idle machine (the task writing the previous batch, its callers queueing
/// the next), then sleeps on the sealer's own wake-up for up to kWorkerPark,
/// so a slower burst (or a busy machine, where a spinning thread soon loses
/// its processor) costs one wake-up instead of a pool job; then it gives its
/// pool thread back.
constexpr std::chrono::microseconds kWorkerSpin{30};
constexpr std::chrono::milliseconds kWorkerPark{5};

/// How long the task looks for a batch's result between its other work
/// before it goes to sleep until the worker wakes it: the sealing time of
/// the batch at a slow 1 GB/s, plus a margin. Waking a sleeping thread costs
/// about as much as sealing a 16 KiB frame, so a batch is waited for this
/// way first; the runtime keeps running its other handlers meanwhile.
constexpr std::chrono::microseconds kPollMargin{10};
constexpr double kPollNanosecondsPerByte = 1.0;

/// Spins between readings of the clock while the worker spins.
constexpr int kSpinsPerClockCheck = 64;

/// A suspended task's handler, and the task's executor marked as having work
/// outstanding, so the runtime does not run out of work while the batch is
/// sealed.
struct PendingCompletion {
  SealHandler handler;
  asio::any_io_executor work;

  explicit operator bool() const noexcept { return static_cast<bool>(handler); }
};

/// Runs the handler with `outcome` on the task's executor.
void complete(PendingCompletion pending, std::optional<SealOutcome> outcome) {
  auto work = std::move(pending.work);
  asio::post(work, [handler = std::move(pending.handler), outcome = std::move(outcome)]() mutable {
    std::move(handler)(std::move(outcome));
  });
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
/// and calls start(); the worker seals and publishes the outcome; the task
/// takes it, either by looking (take()) or by leaving a handler (wait()).
/// One batch is in flight at a time.
struct FrameSealerState : std::enable_shared_from_this<FrameSealerState> {
  FrameSealerState(asio::any_io_executor task_executor, asio::any_io_executor blocking_executor,
                   std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> frame_cipher)
      : runtime(std::move(task_executor)),
        blocking(std::move(blocking_executor)),
        cipher(std::move(frame_cipher)) {}

  /// Hands the planned batch to the worker; posts a worker job when none is
  /// awake.
  void start(std::shared_ptr<ferrule::ferrobase::binary::Bytes> batch_storage) {
    bool post_job = false;
    bool wake_worker = false;
    {
      const std::lock_guard lock(mutex);
      storage = std::move(batch_storage);
      ready = false;
      outcome.reset();
      has_outcome.store(false, std::memory_order_relaxed);
      request.store(true, std::memory_order_release);
      if (!worker_awake) {
        worker_awake = true;
        post_job = true;
      }
      wake_worker = worker_parked;
    }
    if (wake_worker) wake.notify_one();
    if (post_job) asio::post(blocking, Job(shared_from_this()));
  }

  /// The outcome if the worker has published it (the inner value is empty
  /// when the worker gave no result).
  [[nodiscard]] std::optional<std::optional<SealOutcome>> take() {
    if (!has_outcome.load(std::memory_order_acquire)) return std::nullopt;
    const std::lock_guard lock(mutex);
    ready = false;
    has_outcome.store(false, std::memory_order_relaxed);
    return std::optional<std::optional<SealOutcome>>(std::in_place, std::move(outcome));
  }

  /// Completes `handler` with the outcome, at once if it is there, otherwise
  /// once the worker publishes it.
  void wait(SealHandler handler) {
    PendingCompletion pending{std::move(handler),
                              asio::prefer(runtime, asio::execution::outstanding_work.tracked)};
    std::optional<SealOutcome> published;
    {
      const std::lock_guard lock(mutex);
      if (!ready) {
        completion = std::move(pending);
        return;
      }
      ready = false;
      has_outcome.store(false, std::memory_order_relaxed);
      published = std::move(outcome);
    }
    complete(std::move(pending), std::move(published));
  }

  /// The worker's loop: seal each batch handed over, until none comes for a
  /// while.
  void work() {
    while (wait_for_request()) {
      std::optional<SealOutcome> sealed;
      try {
        sealed = seal_orders(*cipher, orders, storage->data());
      } catch (...) {
        // A cipher that throws gives no result; the task ends.
      }
      publish(std::move(sealed));
    }
  }

  /// A job destroyed without running (the pool shut down): the batch handed
  /// over gets no result.
  void abandon() {
    bool had_request = false;
    {
      const std::lock_guard lock(mutex);
      worker_awake = false;
      had_request = request.exchange(false);
    }
    if (had_request) publish(std::nullopt);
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
  /// publishes.
  std::vector<SealOrder> orders;
  /// Whether the task looks for the outcome before it sleeps (task only).
  SpinAdvisor task_poll;
  /// Called when the sealer is released: a waiting worker stops at once.
  void stop() {
    {
      const std::lock_guard lock(mutex);
      stopping.store(true, std::memory_order_relaxed);
    }
    wake.notify_one();
  }

 private:
  /// Waits a while for a batch (spinning, then asleep); false (the worker is
  /// no longer awake) when none came.
  [[nodiscard]] bool wait_for_request() {
    if (worker_spin.should_spin()) {
      const auto spin_end = Clock::now() + kWorkerSpin;
      for (int spins = 1;; ++spins) {
        if (request.load(std::memory_order_acquire) || stopping.load(std::memory_order_relaxed)) {
          worker_spin.on_hit();
          break;
        }
        cpu_relax();
        if (spins % kSpinsPerClockCheck == 0 && Clock::now() >= spin_end) {
          worker_spin.on_miss();
          break;
        }
      }
    }
    // Decided under the lock, so a batch handed over meanwhile is taken
    // here, ends the sleep, or makes start() post a new job.
    std::unique_lock lock(mutex);
    const auto has_work = [this] {
      return request.load(std::memory_order_relaxed) || stopping.load(std::memory_order_relaxed);
    };
    if (!has_work()) {
      worker_parked = true;
      wake.wait_for(lock, kWorkerPark, has_work);
      worker_parked = false;
    }
    if (request.exchange(false, std::memory_order_acquire)) return true;
    worker_awake = false;
    return false;
  }

  /// Makes `sealed` the batch's outcome and wakes a task that waits for it.
  void publish(std::optional<SealOutcome> sealed) {
    PendingCompletion waiting;
    {
      const std::lock_guard lock(mutex);
      // Released before the task resumes, so it finds its storage unshared.
      storage.reset();
      if (completion) {
        waiting = std::move(completion);
        completion = PendingCompletion{};
      } else {
        outcome = std::move(sealed);
        ready = true;
        has_outcome.store(true, std::memory_order_release);
      }
    }
    if (waiting) complete(std::move(waiting), std::move(sealed));
  }

  std::mutex mutex;
  /// Ends the worker's sleep.
  std::condition_variable wake;
  /// A batch is waiting for the worker.
  std::atomic<bool> request{false};
  std::atomic<bool> stopping{false};
  /// The outcome is published and not yet taken (readable without the lock).
  std::atomic<bool> has_outcome{false};
  bool worker_awake = false;
  bool worker_parked = false;
  /// Whether the worker spins before it sleeps (worker only).
  SpinAdvisor worker_spin;
  bool ready = false;
  std::optional<SealOutcome> outcome;
  std::shared_ptr<ferrule::ferrobase::binary::Bytes> storage;
  PendingCompletion completion;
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

ferrule::ferrobase::support::Task<std::optional<SealOutcome>> FrameSealer::seal_on_pool(
    std::shared_ptr<ferrule::ferrobase::binary::Bytes> storage) {
  // The state stays alive in this frame: the worker may outlive the sealer.
  const auto state = state_;
  std::size_t bytes = 0;
  for (const auto& order : state->orders) bytes += order.plaintext.size();
  state->start(std::move(storage));

  // Look for the result between the runtime's other handlers for about as
  // long as sealing should take; then sleep until the worker wakes us.
  const auto deadline = Clock::now() + kPollMargin +
                        std::chrono::nanoseconds(static_cast<std::int64_t>(bytes * kPollNanosecondsPerByte));
  const auto executor = state->runtime;
  if (state->task_poll.should_spin()) {
    for (;;) {
      if (auto taken = state->take()) {
        state->task_poll.on_hit();
        co_return std::move(*taken);
      }
      if (Clock::now() >= deadline) break;
      co_await asio::post(executor, asio::use_awaitable);
    }
    state->task_poll.on_miss();
  }
  // The initiation holds a plain pointer only: GCC 12 may destroy a
  // temporary inside a co_await expression twice, which a captured
  // shared_ptr would not survive.
  const auto initiation = [raw_state = state.get()](auto handler) {
    raw_state->wait(SealHandler(std::move(handler)));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<SealOutcome>)>(
      initiation, asio::use_awaitable);
}

}  // namespace ferrule::ferrobase::socket::detail
