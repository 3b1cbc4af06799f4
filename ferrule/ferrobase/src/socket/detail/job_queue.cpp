#include "ferrule/ferrobase/src/socket/detail/job_queue.h"

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/src/socket/detail/resume_handler.h"

namespace ferrule::ferrobase::socket::detail {
namespace {

/// A producer waiting for room, with its job.
struct ParkedPush {
  SendJob job;
  /// Where the outcome goes; read once the producer resumes.
  bool* queued = nullptr;
  ResumeHandler resume;
};

}  // namespace

struct JobQueue::Impl {
  explicit Impl(std::size_t requested_capacity)
      : capacity(requested_capacity == 0 ? 1 : requested_capacity), ring(capacity) {}

  /// Under the lock: takes the front job and lets the first parked producer
  /// into the room. The producer to resume goes to `resumed`.
  SendJob take_front(std::vector<ResumeHandler>& resumed) {
    SendJob job = std::move(ring[head]);
    head = (head + 1) % capacity;
    --count;
    if (!parked.empty()) {
      auto& next = parked.front();
      ring[(head + count) % capacity] = std::move(next.job);
      ++count;
      *next.queued = true;
      resumed.push_back(std::move(next.resume));
      parked.pop_front();
    }
    return job;
  }

  /// Under the lock: refuses every parked producer (their jobs are released
  /// by the caller, outside the lock).
  void refuse_parked(std::vector<ResumeHandler>& resumed, std::vector<SendJob>& released) {
    for (auto& waiting : parked) {
      *waiting.queued = false;
      released.push_back(std::move(waiting.job));
      resumed.push_back(std::move(waiting.resume));
    }
    parked.clear();
  }

  /// Under the lock: the consumer's parked continuation, if any.
  ResumeHandler take_consumer() { return std::exchange(consumer, nullptr); }

  mutable std::mutex mutex;
  std::size_t capacity;
  std::vector<SendJob> ring;
  std::size_t head = 0;
  std::size_t count = 0;
  std::deque<ParkedPush> parked;
  /// The consumer, suspended until a job comes or the queue closes.
  ResumeHandler consumer;
  bool producers_closed = false;
  bool consumer_closed = false;
};

namespace {
void fire_all(std::vector<ResumeHandler>& handlers) {
  for (auto& handler : handlers) handler();
}
}  // namespace

JobQueue::JobQueue(std::size_t capacity) : impl_(std::make_unique<Impl>(capacity)) {}

JobQueue::~JobQueue() = default;

PushResult JobQueue::try_push(SendJob& job) {
  ResumeHandler consumer;
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->producers_closed || impl_->consumer_closed) return PushResult::Closed;
    // Parked producers came first: a new job waits behind them.
    if (impl_->count == impl_->capacity || !impl_->parked.empty()) return PushResult::Full;
    impl_->ring[(impl_->head + impl_->count) % impl_->capacity] = std::move(job);
    ++impl_->count;
    consumer = impl_->take_consumer();
  }
  if (consumer) consumer();
  return PushResult::Queued;
}

ferrule::ferrobase::support::Task<bool> JobQueue::push(SendJob job) {
  const auto first = try_push(job);
  if (first != PushResult::Full) co_return first == PushResult::Queued;
  bool queued = false;
  Impl* const impl = impl_.get();
  const auto initiation = [impl, &job, &queued](auto handler) {
    auto resume = make_resume_handler(std::move(handler));
    ResumeHandler consumer;
    {
      const std::lock_guard lock(impl->mutex);
      if (impl->producers_closed || impl->consumer_closed) {
        queued = false;
      } else if (impl->count < impl->capacity && impl->parked.empty()) {
        // Room was made between the first try and now.
        impl->ring[(impl->head + impl->count) % impl->capacity] = std::move(job);
        ++impl->count;
        queued = true;
        consumer = impl->take_consumer();
      } else {
        impl->parked.push_back(ParkedPush{std::move(job), &queued, std::move(resume)});
        return;
      }
    }
    if (consumer) consumer();
    resume();
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
  co_return queued;
}

std::optional<SendJob> JobQueue::try_pop() {
  std::vector<ResumeHandler> resumed;
  std::optional<SendJob> job;
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->count == 0) return std::nullopt;
    job.emplace(impl_->take_front(resumed));
  }
  fire_all(resumed);
  return job;
}

ferrule::ferrobase::support::Task<std::optional<SendJob>> JobQueue::pop() {
  Impl* const impl = impl_.get();
  for (;;) {
    if (auto job = try_pop()) co_return job;
    bool ended = false;
    const auto initiation = [impl, &ended](auto handler) {
      auto resume = make_resume_handler(std::move(handler));
      {
        const std::lock_guard lock(impl->mutex);
        if (impl->count == 0 && !impl->producers_closed && !impl->consumer_closed) {
          impl->consumer = std::move(resume);
          return;
        }
        ended = impl->count == 0;
      }
      resume();
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
    if (ended) co_return std::nullopt;
  }
}

bool JobQueue::empty() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->count == 0;
}

void JobQueue::close_producers() {
  std::vector<ResumeHandler> resumed;
  std::vector<SendJob> released;
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->producers_closed = true;
    impl_->refuse_parked(resumed, released);
    if (auto consumer = impl_->take_consumer()) resumed.push_back(std::move(consumer));
  }
  // Released outside the lock: each job's reply closes.
  released.clear();
  fire_all(resumed);
}

void JobQueue::close_consumer() {
  std::vector<ResumeHandler> resumed;
  std::vector<SendJob> released;
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->consumer_closed = true;
    while (impl_->count > 0) {
      released.push_back(std::move(impl_->ring[impl_->head]));
      impl_->head = (impl_->head + 1) % impl_->capacity;
      --impl_->count;
    }
    impl_->refuse_parked(resumed, released);
    if (auto consumer = impl_->take_consumer()) resumed.push_back(std::move(consumer));
  }
  // Each released job's reply closes, which its caller sees as a closed
  // channel.
  released.clear();
  fire_all(resumed);
}

}  // namespace ferrule::ferrobase::socket::detail
