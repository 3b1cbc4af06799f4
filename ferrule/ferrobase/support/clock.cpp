#include "ferrule/ferrobase/support/clock.h"

#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ferrule::ferrobase::support {

Task<WaitOutcome> Clock::wait_for(Duration duration) {
  co_return co_await wait_until(now() + duration);
}

Clock::TimePoint SteadyClock::now() const {
  return std::chrono::steady_clock::now();
}

Clock::SystemTimePoint SteadyClock::system_now() const {
  return std::chrono::system_clock::now();
}

Task<WaitOutcome> SteadyClock::wait_until(TimePoint deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  const auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return error ? WaitOutcome::Cancelled : WaitOutcome::Reached;
}

}  // namespace ferrule::ferrobase::support
