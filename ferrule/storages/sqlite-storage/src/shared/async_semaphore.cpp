#include "ferrule/storages/sqlite-storage/src/shared/async_semaphore.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <utility>

namespace ferrule::storages::sqlite_storage::shared {

using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;

namespace {

/// Completes an acquire by posting the outcome to the waiting coroutine's
/// executor (never inline, so a release never runs a waiter's code). A
/// waiter destroyed unserved drops its outcome, which gives a granted
/// permit back.
template <class Handler>
class HandlerWaiter final : public AsyncSemaphore::Waiter {
 public:
  explicit HandlerWaiter(Handler handler)
      : work_(asio::make_work_guard(asio::get_associated_executor(handler))), handler_(std::move(handler)) {}

  void complete(StoreResult<Permit> result) override {
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, [handler = std::move(handler_), result = std::move(result),
                          work = std::move(work_)]() mutable { std::move(handler)(std::move(result)); });
  }

 private:
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  Handler handler_;
};

/// Queues a waiter on `semaphore`. Not a coroutine: the initiating lambda
/// lives in Asio's frame, not in the frame of acquire().
[[nodiscard]] ferrule::ferrobase::support::Task<StoreResult<Permit>> wait_in_line(std::shared_ptr<AsyncSemaphore> semaphore) {
  auto initiation = [semaphore = std::move(semaphore)](auto handler) {
    semaphore->enqueue(std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler)));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>, void(StoreResult<Permit>)>(std::move(initiation),
                                                                                       asio::use_awaitable);
}

}  // namespace

ferrule::ferrobase::store_backend::BoxedError semaphore_closed_error() {
  return ferrule::ferrobase::store_backend::make_text_error("semaphore closed", "AcquireError");
}

void Permit::release() {
  if (auto semaphore = std::move(semaphore_)) semaphore->give_back();
}

std::shared_ptr<AsyncSemaphore> AsyncSemaphore::create(std::size_t permits) {
  return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
}

ferrule::ferrobase::support::Task<StoreResult<Permit>> AsyncSemaphore::acquire() {
  {
    // Fast path: a free permit and nobody queued before us.
    std::lock_guard lock(mutex_);
    if (closed_) co_return std::unexpected(StoreError::database(semaphore_closed_error()));
    if (available_ > 0 && waiters_.empty()) {
      --available_;
      co_return Permit(shared_from_this());
    }
  }
  // A named local, not a temporary, inside the co_await: GCC 12 may destroy
  // non-trivial temporaries of an await expression twice.
  auto waiting = wait_in_line(shared_from_this());
  co_return co_await std::move(waiting);
}

void AsyncSemaphore::enqueue(std::unique_ptr<Waiter> waiter) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    waiter->complete(std::unexpected(StoreError::database(semaphore_closed_error())));
    return;
  }
  if (available_ > 0 && waiters_.empty()) {
    --available_;
    lock.unlock();
    waiter->complete(Permit(shared_from_this()));
    return;
  }
  waiters_.push_back(std::move(waiter));
}

void AsyncSemaphore::give_back() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty() || closed_) {
    ++available_;
    return;
  }
  // Hand the permit straight to the oldest waiter.
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  next->complete(Permit(shared_from_this()));
}

void AsyncSemaphore::close() {
  std::deque<std::unique_ptr<Waiter>> failed;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    failed.swap(waiters_);
  }
  for (auto& waiter : failed) waiter->complete(std::unexpected(StoreError::database(semaphore_closed_error())));
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace ferrule::storages::sqlite_storage::shared
