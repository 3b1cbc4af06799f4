#include "ferrule/ferrobase/support/clock.h"

#include <chrono>
#include <cstddef>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::ferrobase::support {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

/// What one coroutine of these tests observed.
struct Observed {
  bool done = false;
  WaitOutcome outcome = WaitOutcome::Cancelled;
  Clock::TimePoint deadline;
  Clock::TimePoint after;
  std::size_t winner = 99;
};

/// Runs `task` on a fresh io_context until it ends; the generous limit only
/// keeps a broken clock from hanging the test run.
void run_to_end(Task<void> task) {
  asio::io_context io;
  asio::co_spawn(io, std::move(task), log_stray_exception{"steady-clock-test"});
  io.run_for(30s);
}

Task<void> wait_briefly(SteadyClock* clock, Observed* seen) {
  seen->deadline = clock->now() + 2ms;
  seen->outcome = co_await clock->wait_until(seen->deadline);
  seen->after = clock->now();
  seen->done = true;
}

Task<void> wait_for_the_past(SteadyClock* clock, Observed* seen) {
  seen->outcome = co_await clock->wait_until(clock->now() - 1s);
  seen->done = true;
}

Task<void> race_long_against_short(SteadyClock* clock, Observed* seen) {
  const auto result = co_await (clock->wait_for(1h) || clock->wait_for(1ms));
  seen->winner = result.index();
  seen->done = true;
}

TEST(SteadyClockTest, ShortWaitIsReachedAndTimeHasPassedItsDeadline) {
  SteadyClock clock;
  Observed seen;
  run_to_end(wait_briefly(&clock, &seen));
  ASSERT_TRUE(seen.done);
  EXPECT_EQ(seen.outcome, WaitOutcome::Reached);
  EXPECT_GE(seen.after, seen.deadline);
}

TEST(SteadyClockTest, PastDeadlineIsReachedAtOnce) {
  SteadyClock clock;
  Observed seen;
  run_to_end(wait_for_the_past(&clock, &seen));
  ASSERT_TRUE(seen.done);
  EXPECT_EQ(seen.outcome, WaitOutcome::Reached);
}

TEST(SteadyClockTest, LongWaitLosingARaceIsCancelled) {
  SteadyClock clock;
  Observed seen;
  run_to_end(race_long_against_short(&clock, &seen));
  ASSERT_TRUE(seen.done);
  EXPECT_EQ(seen.winner, 1u);
}

TEST(SteadyClockTest, SystemTimeIsTheSystemClocks) {
  SteadyClock clock;
  const auto before = std::chrono::system_clock::now();
  const auto reading = clock.system_now();
  const auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, reading);
  EXPECT_LE(reading, after);
}

}  // namespace
}  // namespace ferrule::ferrobase::support
