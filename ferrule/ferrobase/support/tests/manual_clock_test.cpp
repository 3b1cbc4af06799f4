#include "ferrule/ferrobase/support/manual_clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::ferrobase::support {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

/// What one waiter saw when it resumed.
struct Wakeup {
  std::string name;
  WaitOutcome outcome;
  Clock::TimePoint seen_at;
  friend bool operator==(const Wakeup&, const Wakeup&) = default;
};

Task<void> wait_and_record(ManualClock* clock, std::string name, Clock::TimePoint deadline,
                           std::vector<Wakeup>* log) {
  const auto outcome = co_await clock->wait_until(deadline);
  log->push_back({std::move(name), outcome, clock->now()});
}

/// Waits `period` `rounds` times, recording each wake-up.
Task<void> periodic(ManualClock* clock, Clock::Duration period, int rounds, std::vector<Wakeup>* log) {
  for (int i = 0; i < rounds; ++i) {
    const auto outcome = co_await clock->wait_for(period);
    log->push_back({"tick" + std::to_string(i), outcome, clock->now()});
  }
}

class ManualClockTest : public ::testing::Test {
 protected:
  /// Starts a waiter and lets it register its wait.
  void start(std::string name, Clock::Duration after) {
    asio::co_spawn(io_, wait_and_record(&clock_, std::move(name), start_ + after, &log_),
                   log_stray_exception{"clock-test-waiter"});
    run();
  }
  void run() {
    io_.restart();
    io_.poll();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& wakeup : log_) out.push_back(wakeup.name);
    return out;
  }

  asio::io_context io_;
  ManualClock clock_;  // destroyed before io_
  const Clock::TimePoint start_ = clock_.now();
  std::vector<Wakeup> log_;
};

TEST_F(ManualClockTest, AdvanceCompletesDueWaitsInDeadlineOrderAndNoOthers) {
  start("thirty", 30s);
  start("ten", 10s);
  start("twenty", 20s);
  ASSERT_EQ(clock_.pending_waits(), 3u);

  EXPECT_EQ(clock_.advance(25s), 2u);
  run();
  EXPECT_EQ(names(), (std::vector<std::string>{"ten", "twenty"}));
  EXPECT_EQ(clock_.pending_waits(), 1u);
  EXPECT_EQ(clock_.now(), start_ + 25s);
  EXPECT_EQ(clock_.next_deadline(), start_ + 30s);

  EXPECT_EQ(clock_.advance(5s), 1u);
  run();
  EXPECT_EQ(names(), (std::vector<std::string>{"ten", "twenty", "thirty"}));
  EXPECT_EQ(clock_.pending_waits(), 0u);
  for (const auto& wakeup : log_) EXPECT_EQ(wakeup.outcome, WaitOutcome::Reached);
}

TEST_F(ManualClockTest, NothingResumesBeforeItsDeadline) {
  start("ten", 10s);
  EXPECT_EQ(clock_.advance(10s - 1ns), 0u);
  run();
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(clock_.advance(1ns), 1u);
  run();
  EXPECT_EQ(names(), (std::vector<std::string>{"ten"}));
}

TEST_F(ManualClockTest, EqualDeadlinesCompleteInTheOrderTheWaitsStarted) {
  start("first", 10s);
  start("second", 10s);
  start("third", 10s);
  start("earlier", 5s);
  clock_.advance(10s);
  run();
  EXPECT_EQ(names(), (std::vector<std::string>{"earlier", "first", "second", "third"}));
}

TEST_F(ManualClockTest, DeadlineAlreadyPassedIsReachedWithoutAdvancing) {
  start("past", -1s);
  start("now", 0s);
  EXPECT_EQ(clock_.pending_waits(), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"past", "now"}));
  EXPECT_EQ(log_[0].outcome, WaitOutcome::Reached);
}

TEST_F(ManualClockTest, AdvanceToNextDeadlineStepsOneDeadlineAtATime) {
  start("a", 10s);
  start("b", 30s);
  start("c", 10s);
  EXPECT_EQ(clock_.advance_to_next_deadline(), start_ + 10s);
  run();
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(clock_.advance_to_next_deadline(), start_ + 30s);
  run();
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(clock_.advance_to_next_deadline(), std::nullopt);
  EXPECT_EQ(clock_.now(), start_ + 30s);
}

TEST_F(ManualClockTest, NegativeAdvanceMovesNothing) {
  start("ten", 10s);
  EXPECT_EQ(clock_.advance(-5s), 0u);
  EXPECT_EQ(clock_.now(), start_);
  EXPECT_EQ(clock_.pending_waits(), 1u);
}

TEST_F(ManualClockTest, SystemTimeMovesWithTheSteadyTime) {
  const ManualClock other(Clock::SystemTimePoint(std::chrono::seconds(1'000)));
  EXPECT_EQ(other.system_now(), Clock::SystemTimePoint(std::chrono::seconds(1'000)));
  EXPECT_EQ(clock_.system_now(), Clock::SystemTimePoint(ManualClock::kDefaultSystemStart));
  clock_.advance(90s);
  EXPECT_EQ(clock_.system_now(), Clock::SystemTimePoint(ManualClock::kDefaultSystemStart + 90s));
}

TEST_F(ManualClockTest, CancelledWaitEndsCancelledAndLeavesTheOthersPending) {
  asio::cancellation_signal cancel;
  asio::co_spawn(io_, wait_and_record(&clock_, "cancelled", start_ + 10s, &log_),
                 asio::bind_cancellation_slot(cancel.slot(), log_stray_exception{"clock-test-cancel"}));
  start("kept", 10s);
  ASSERT_EQ(clock_.pending_waits(), 2u);

  cancel.emit(asio::cancellation_type::terminal);
  run();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], (Wakeup{"cancelled", WaitOutcome::Cancelled, start_}));
  EXPECT_EQ(clock_.pending_waits(), 1u);

  EXPECT_EQ(clock_.advance(10s), 1u);
  run();
  EXPECT_EQ(names(), (std::vector<std::string>{"cancelled", "kept"}));
}

TEST_F(ManualClockTest, CancellingAfterTheDeadlineWasReachedKeepsReached) {
  asio::cancellation_signal cancel;
  asio::co_spawn(io_, wait_and_record(&clock_, "late-cancel", start_ + 10s, &log_),
                 asio::bind_cancellation_slot(cancel.slot(), log_stray_exception{"clock-test-cancel"}));
  run();
  clock_.advance(10s);  // completion posted, not yet run
  cancel.emit(asio::cancellation_type::terminal);
  run();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].outcome, WaitOutcome::Reached);
}

Task<void> race(ManualClock* clock, std::size_t* winner) {
  const auto result = co_await (clock->wait_for(10s) || clock->wait_for(5s));
  *winner = result.index();
}

TEST_F(ManualClockTest, LoserOfARaceIsCancelledAndNoLongerPending) {
  std::size_t winner = 99;
  asio::co_spawn(io_, race(&clock_, &winner), log_stray_exception{"clock-test-race"});
  run();
  ASSERT_EQ(clock_.pending_waits(), 2u);
  clock_.advance(5s);
  run();
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(clock_.pending_waits(), 0u);
}

TEST_F(ManualClockTest, WaitsStartedByWokenWaitersJoinTheSameAdvanceThroughTheStepHook) {
  asio::co_spawn(io_, periodic(&clock_, 20s, 4, &log_), log_stray_exception{"clock-test-periodic"});
  run();
  const auto completed = clock_.advance(60s, [&] { run(); });
  EXPECT_EQ(completed, 3u);
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[0].seen_at, start_ + 20s);
  EXPECT_EQ(log_[1].seen_at, start_ + 40s);
  EXPECT_EQ(log_[2].seen_at, start_ + 60s);
  // The fourth round started at 60 s and waits for 80 s.
  EXPECT_EQ(clock_.next_deadline(), start_ + 80s);
}

TEST_F(ManualClockTest, WithoutTheStepHookWokenWaitersSeeTheEndOfTheAdvance) {
  asio::co_spawn(io_, periodic(&clock_, 20s, 4, &log_), log_stray_exception{"clock-test-periodic"});
  run();
  EXPECT_EQ(clock_.advance(60s), 1u);
  run();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].seen_at, start_ + 60s);
  EXPECT_EQ(clock_.next_deadline(), start_ + 80s);
}

TEST_F(ManualClockTest, ManyWaitersCompleteSortedByDeadlineThenStartOrder) {
  constexpr int kWaiters = 500;
  std::vector<std::pair<std::int64_t, int>> expected;
  std::uint32_t seed = 12345;
  for (int i = 0; i < kWaiters; ++i) {
    seed = seed * 1'103'515'245u + 12'345u;
    const std::int64_t millis = 1 + (seed >> 16) % 50;  // many equal deadlines
    expected.emplace_back(millis, i);
    asio::co_spawn(io_, wait_and_record(&clock_, std::to_string(i), start_ + std::chrono::milliseconds(millis), &log_),
                   log_stray_exception{"clock-test-many"});
  }
  run();
  ASSERT_EQ(clock_.pending_waits(), static_cast<std::size_t>(kWaiters));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(clock_.advance(50ms), static_cast<std::size_t>(kWaiters));
  run();
  ASSERT_EQ(log_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log_[i].name, std::to_string(expected[i].second)) << "position " << i;
  }
}

Task<void> hold_token(ManualClock* clock, std::shared_ptr<int> token, bool* resumed) {
  co_await clock->wait_for(1h);
  *resumed = true;
  (void)token;
}

TEST(ManualClockLifetimeTest, DestroyingTheClockReleasesPendingWaitersWithoutResumingThem) {
  asio::io_context io;
  auto token = std::make_shared<int>(0);
  bool resumed = false;
  {
    ManualClock clock;
    asio::co_spawn(io, hold_token(&clock, token, &resumed), log_stray_exception{"clock-test-lifetime"});
    io.poll();
    ASSERT_EQ(token.use_count(), 2);
  }
  io.restart();
  io.poll();
  EXPECT_FALSE(resumed);
  EXPECT_EQ(token.use_count(), 1);
}

Task<void> count_wakeup(ManualClock* clock, Clock::Duration after, std::atomic<int>* reached) {
  // The outcome goes through a variable: GCC 12 miscompiles a co_await
  // inside an if condition.
  const auto outcome = co_await clock->wait_for(after);
  if (outcome == WaitOutcome::Reached) reached->fetch_add(1);
}

TEST(ManualClockThreadsTest, WaitersOnAThreadPoolAllComplete) {
  ManualClock clock;
  asio::thread_pool pool(4);
  std::atomic<int> reached{0};
  constexpr int kWaiters = 200;
  for (int i = 0; i < kWaiters; ++i) {
    asio::co_spawn(pool, count_wakeup(&clock, std::chrono::milliseconds(1 + i % 7), &reached),
                   log_stray_exception{"clock-test-pool"});
  }
  // Advancing while waits are still being started must lose none of them:
  // late starters see the moved time and complete at once.
  while (reached.load() < kWaiters) {
    clock.advance(1ms);
    std::this_thread::yield();
  }
  pool.join();
  EXPECT_EQ(reached.load(), kWaiters);
  EXPECT_EQ(clock.pending_waits(), 0u);
}

}  // namespace
}  // namespace ferrule::ferrobase::support
