#include "ferrule/ferrobase/src/socket/detail/job_queue.h"

#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ferrule::ferrobase::socket::detail {
namespace {
// A wake-up token: kept when nobody waits, so a waiter that checked the
// queue, unlocked and then waits never misses a change; a stale token only
// causes one more check.
using Wakeup = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

void wake(Wakeup& wakeup) {
  (void)wakeup.try_send(boost::system::error_code{});
}
}  // namespace

struct JobQueue::Impl {
  Impl(const asio::any_io_executor& executor, std::size_t requested_capacity)
      : capacity(requested_capacity == 0 ? 1 : requested_capacity),
        readable(executor, 1),
        writable(executor, 1) {}

  mutable std::mutex mutex;
  std::deque<SendJob> jobs;
  std::size_t capacity;
  bool producers_closed = false;
  bool consumer_closed = false;
  Wakeup readable;
  Wakeup writable;
};

JobQueue::JobQueue(const asio::any_io_executor& executor, std::size_t capacity)
    : impl_(std::make_unique<Impl>(executor, capacity)) {}

JobQueue::~JobQueue() = default;

ferrule::ferrobase::support::Task<bool> JobQueue::push(SendJob job) {
  for (;;) {
    {
      const std::lock_guard lock(impl_->mutex);
      if (impl_->producers_closed || impl_->consumer_closed) {
        wake(impl_->writable);  // pass the news on to the next waiting producer
        co_return false;
      }
      if (impl_->jobs.size() < impl_->capacity) {
        impl_->jobs.push_back(std::move(job));
        // Another producer may be waiting for the room that is left.
        if (impl_->jobs.size() < impl_->capacity) wake(impl_->writable);
        break;
      }
    }
    auto [ec] = co_await impl_->writable.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;  // cancelled: the job is released
  }
  wake(impl_->readable);
  co_return true;
}

std::optional<SendJob> JobQueue::try_pop() {
  std::optional<SendJob> job;
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->jobs.empty()) return std::nullopt;
    job.emplace(std::move(impl_->jobs.front()));
    impl_->jobs.pop_front();
  }
  wake(impl_->writable);
  return job;
}

ferrule::ferrobase::support::Task<std::optional<SendJob>> JobQueue::pop() {
  for (;;) {
    if (auto job = try_pop()) co_return job;
    {
      const std::lock_guard lock(impl_->mutex);
      if (impl_->jobs.empty() && (impl_->producers_closed || impl_->consumer_closed)) co_return std::nullopt;
      if (!impl_->jobs.empty()) continue;
    }
    auto [ec] = co_await impl_->readable.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
  }
}

bool JobQueue::empty() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->jobs.empty();
}

void JobQueue::close_producers() {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->producers_closed = true;
  }
  wake(impl_->readable);
  wake(impl_->writable);
}

void JobQueue::close_consumer() {
  std::deque<SendJob> dropped;
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->consumer_closed = true;
    dropped.swap(impl_->jobs);
  }
  // Released outside the lock: each job's reply closes, which its caller
  // sees as a closed channel.
  dropped.clear();
  wake(impl_->writable);
  wake(impl_->readable);
}

}  // namespace ferrule::ferrobase::socket::detail
