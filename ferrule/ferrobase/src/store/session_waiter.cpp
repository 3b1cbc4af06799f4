#include "ferrule/ferrobase/src/store/detail/session_waiter.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/src/store/checkout_wait_timer.h"

namespace ferrule::ferrobase::store::detail {

bool SessionWaiter::is_waiting() {
  std::lock_guard g(mutex_);
  return outcome_ == Outcome::Waiting;
}

bool SessionWaiter::finish(Outcome outcome, const std::function<void(SessionWaiter&)>* fill) {
  std::function<void()> resume;
  std::function<void()> cancel;
  {
    std::lock_guard g(mutex_);
    if (outcome_ != Outcome::Waiting) return false;
    // The answer is written while the waiter is still marked waiting, so a
    // time-out that fires meanwhile blocks on the mutex and then finds it
    // served: a waiter is never both served and timed out.
    if (fill != nullptr) (*fill)(*this);
    outcome_ = outcome;
    resume = std::move(resume_);
    cancel = std::move(cancel_timer_);
  }
  if (cancel) cancel();
  if (resume) resume();
  return true;
}

bool SessionWaiter::serve(const std::function<void(SessionWaiter&)>& fill) {
  return finish(Outcome::Served, &fill);
}

void SessionWaiter::retry() {
  (void)finish(Outcome::Retry, nullptr);
}

void SessionWaiter::expire() {
  (void)finish(Outcome::TimedOut, nullptr);
}

ferrule::ferrobase::support::Task<SessionWaiter::Outcome> SessionWaiter::wait(std::shared_ptr<SessionWaiter> waiter,
                                                                  std::shared_ptr<CheckoutWaitTimer> timer,
                                                                  std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  // The initiation and the operation are named objects, not temporaries of
  // the co_await expression: GCC 12 destroys a capturing lambda temporary
  // there twice.
  auto suspend = [waiter, timer, executor, limit](auto handler) {
    auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
    std::function<void()> resume = [shared_handler, executor] {
      asio::post(executor, [shared_handler]() mutable { std::move (*shared_handler)(); });
    };
    std::unique_lock g(waiter->mutex_);
    if (waiter->outcome_ != Outcome::Waiting) {
      // Served (or sent back) between joining the line and suspending.
      g.unlock();
      resume();
      return;
    }
    waiter->resume_ = std::move(resume);
    std::weak_ptr<SessionWaiter> weak = waiter;
    waiter->cancel_timer_ = timer->start(executor, limit, [weak] {
      if (auto alive = weak.lock()) alive->expire();
    });
  };
  auto suspended = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(suspend),
                                                                               asio::use_awaitable);
  co_await std::move(suspended);
  std::lock_guard g(waiter->mutex_);
  co_return waiter->outcome_;
}

}  // namespace ferrule::ferrobase::store::detail
