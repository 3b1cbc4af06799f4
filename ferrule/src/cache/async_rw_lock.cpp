#include "ferrule/src/cache/async_rw_lock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace ferrule::portable_cache {

// `writer` and `readers` describe the holders; a waiter handed the lock is
// counted as a holder before it is resumed, so no one can slip in between.
struct AsyncRwLock::Impl {
  struct Waiter {
    bool exclusive = false;
    asio::any_io_executor executor;
    std::function<void()> resume;
  };
  std::mutex mutex;
  bool writer = false;
  std::size_t readers = 0;
  std::deque<Waiter> waiters;

  // Under `mutex`: moves the waiters that may run now into `ready`.
  void grant(std::vector<Waiter>& ready) {
    while (!waiters.empty() && !writer) {
      Waiter& front = waiters.front();
      if (front.exclusive) {
        if (readers != 0) return;
        writer = true;
      } else {
        ++readers;
      }
      ready.push_back(std::move(front));
      waiters.pop_front();
    }
  }

  static void resume_all(std::vector<Waiter>& ready) {
    for (auto& w : ready) asio::post(w.executor, std::move(w.resume));
  }

  ferrule_support::Task<void> wait(bool exclusive);
};

ferrule_support::Task<void> AsyncRwLock::Impl::wait(bool exclusive) {
  auto executor = co_await asio::this_coro::executor;
  Impl* impl = this;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [impl, executor, exclusive](auto handler) {
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        Waiter waiter{exclusive, executor, [shared_handler]() mutable { std::move (*shared_handler)(); }};
        std::unique_lock g(impl->mutex);
        const bool free_now = impl->waiters.empty() && !impl->writer && (!exclusive || impl->readers == 0);
        if (free_now) {
          if (exclusive) {
            impl->writer = true;
          } else {
            ++impl->readers;
          }
          g.unlock();
          asio::post(waiter.executor, std::move(waiter.resume));
          return;
        }
        impl->waiters.push_back(std::move(waiter));
      },
      asio::use_awaitable);
}

AsyncRwLock::AsyncRwLock() : impl_(std::make_unique<Impl>()) {}
AsyncRwLock::~AsyncRwLock() = default;

bool AsyncRwLock::try_lock() {
  std::lock_guard g(impl_->mutex);
  if (impl_->writer || impl_->readers != 0 || !impl_->waiters.empty()) return false;
  impl_->writer = true;
  return true;
}

ferrule_support::Task<void> AsyncRwLock::lock() {
  if (try_lock()) co_return;
  co_await impl_->wait(true);
}

ferrule_support::Task<void> AsyncRwLock::lock_shared() {
  {
    std::lock_guard g(impl_->mutex);
    if (!impl_->writer && impl_->waiters.empty()) {
      ++impl_->readers;
      co_return;
    }
  }
  co_await impl_->wait(false);
}

void AsyncRwLock::unlock() {
  std::vector<Impl::Waiter> ready;
  {
    std::lock_guard g(impl_->mutex);
    impl_->writer = false;
    impl_->grant(ready);
  }
  Impl::resume_all(ready);
}

void AsyncRwLock::unlock_shared() {
  std::vector<Impl::Waiter> ready;
  {
    std::lock_guard g(impl_->mutex);
    if (impl_->readers > 0) --impl_->readers;
    impl_->grant(ready);
  }
  Impl::resume_all(ready);
}

}  // namespace ferrule::portable_cache
