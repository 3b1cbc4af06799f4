#include "testkit/support/run_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace testkit::support {
namespace {

namespace asio = boost::asio;
using ferrule::ferrobase::support::Task;

Task<int> answer_after_a_timer() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(1));
  co_await timer.async_wait(asio::use_awaitable);
  co_return 42;
}

Task<void> wait_for_ever() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
}

Task<int> fail() {
  throw std::logic_error("broken");
  co_return 0;
}

TEST(RunTask, ReturnsTheResultOfATaskThatWaits) { EXPECT_EQ(run_task(answer_after_a_timer()), 42); }

TEST(RunTask, ReturnsWhileOtherWorkKeepsTheContextBusy) {
  asio::io_context io;
  asio::co_spawn(io, wait_for_ever(), [](std::exception_ptr) {});
  EXPECT_EQ(run_task(io, answer_after_a_timer()), 42);
  // The context can run the next task after the first.
  EXPECT_EQ(run_task(io, answer_after_a_timer()), 42);
}

TEST(RunTask, AHangingTaskFailsInsteadOfHanging) {
  asio::io_context io;
  EXPECT_THROW(run_task(io, wait_for_ever(), std::chrono::milliseconds(20)), TaskDidNotFinish);
}

TEST(RunTask, AnEscapingExceptionIsRethrown) { EXPECT_THROW(run_task(fail()), std::logic_error); }

}  // namespace
}  // namespace testkit::support
