#include "ferrule/ferrobase/libsignal/protocol/storage/async_mutex.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>

namespace ferrobase_libsignal::protocol::storage {

// A waiter is resumed by posting its continuation to its own executor.
struct AsyncMutex::Impl {
  struct Waiter {
    asio::any_io_executor executor;
    std::function<void()> resume;
  };
  std::mutex mutex;
  bool locked = false;
  std::deque<std::shared_ptr<Waiter>> waiters;
};

AsyncMutex::AsyncMutex() : impl_(std::make_unique<Impl>()) {}
AsyncMutex::~AsyncMutex() = default;

bool AsyncMutex::try_lock() {
  std::lock_guard g(impl_->mutex);
  if (impl_->locked) return false;
  impl_->locked = true;
  return true;
}

void AsyncMutex::unlock() {
  std::shared_ptr<Impl::Waiter> next;
  {
    std::lock_guard g(impl_->mutex);
    if (impl_->waiters.empty()) {
      impl_->locked = false;
      return;
    }
    // Ownership passes straight to the next waiter; `locked` stays true.
    next = std::move(impl_->waiters.front());
    impl_->waiters.pop_front();
  }
  asio::post(next->executor, std::move(next->resume));
}

ferrule_support::Task<void> AsyncMutex::lock() {
  if (try_lock()) co_return;
  auto executor = co_await asio::this_coro::executor;
  Impl* impl = impl_.get();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [impl, executor](auto handler) {
        auto waiter = std::make_shared<Impl::Waiter>();
        waiter->executor = executor;
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        waiter->resume = [shared_handler]() mutable { std::move (*shared_handler)(); };
        std::unique_lock g(impl->mutex);
        if (!impl->locked) {
          impl->locked = true;
          g.unlock();
          asio::post(waiter->executor, std::move(waiter->resume));
          return;
        }
        impl->waiters.push_back(std::move(waiter));
      },
      asio::use_awaitable);
}

ferrule_support::Task<AsyncLockGuard> lock_guard(AsyncMutex& m) {
  co_await m.lock();
  co_return AsyncLockGuard(m);
}

}  // namespace ferrobase_libsignal::protocol::storage
