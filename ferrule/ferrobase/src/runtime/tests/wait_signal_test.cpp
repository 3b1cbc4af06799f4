// Tests of the wait on an optional signal raced against sleeps on a manual
// clock, and of blocking jobs without a result.
#include "ferrule/ferrobase/src/runtime/wait_signal.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/src/runtime/blocking.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferrobase/src/runtime/tests/shutting_down_runtime.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::runtime {
namespace {

using namespace std::chrono_literals;
using support::Task;

class WaitSignalTest : public ::testing::Test {
 protected:
  void TearDown() override { pool_.join(); }

  /// Races `wait` against a 60-second sleep; the flag says whether the
  /// wait ended first (set once the race is over).
  std::shared_ptr<std::optional<bool>> race(Task<void> wait) {
    auto out = std::make_shared<std::optional<bool>>();
    asio::co_spawn(io_, keep(with_timeout(runtime_, 60s, std::move(wait)), out),
                   support::log_stray_exception{"wait signal test"});
    return out;
  }
  static Task<void> keep(Task<bool> race, std::shared_ptr<std::optional<bool>> out) {
    out->emplace(co_await std::move(race));
  }

  void settle() {
    io_.restart();
    io_.poll();
  }
  void advance(support::Clock::Duration by) {
    clock_.advance(by, [&] { settle(); });
    settle();
  }

  asio::io_context io_;
  asio::thread_pool pool_{2};
  support::ManualClock clock_;
  std::shared_ptr<AsioRuntime> runtime_ =
      std::make_shared<AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
};

TEST_F(WaitSignalTest, SignalFiredBeforeTheWaitEndsItAtOnce) {
  auto event = std::make_shared<Event>(io_.get_executor());
  event->fire();
  auto token = std::make_shared<CancelToken>(io_.get_executor());
  token->cancel();
  auto by_event = race(wait_signal(event));
  auto by_token = race(wait_signal(token));
  settle();  // no time passes
  ASSERT_TRUE(by_event->has_value() && by_token->has_value());
  EXPECT_TRUE(**by_event);
  EXPECT_TRUE(**by_token);
  EXPECT_EQ(clock_.pending_waits(), 0u) << "the losing sleeps are cancelled";
}

TEST_F(WaitSignalTest, AbsentSignalLeavesOnlyTheSleepWhichEndsAfterSixtySeconds) {
  auto no_event = race(wait_signal(std::shared_ptr<Event>{}));
  auto no_token = race(wait_signal(std::shared_ptr<CancelToken>{}));
  settle();
  advance(60s - 1ns);
  EXPECT_FALSE(no_event->has_value());
  EXPECT_FALSE(no_token->has_value());
  advance(1ns);
  ASSERT_TRUE(no_event->has_value() && no_token->has_value());
  EXPECT_FALSE(**no_event) << "the sleep won";
  EXPECT_FALSE(**no_token);
}

TEST_F(WaitSignalTest, SignalFiredDuringTheRaceEndsItEarly) {
  auto event = std::make_shared<Event>(io_.get_executor());
  auto token = std::make_shared<CancelToken>(io_.get_executor());
  auto by_event = race(wait_signal(event));
  auto by_token = race(wait_signal(token));
  settle();
  advance(10s);
  EXPECT_FALSE(by_event->has_value());
  event->fire();
  token->cancel();
  settle();
  ASSERT_TRUE(by_event->has_value() && by_token->has_value());
  EXPECT_TRUE(**by_event);
  EXPECT_TRUE(**by_token);
}

TEST_F(WaitSignalTest, WaitMadeBeforeTheSignalFiresStillSeesIt) {
  auto event = std::make_shared<Event>(io_.get_executor());
  auto wait = wait_signal(event);  // made, not yet started
  event->fire();
  auto result = race(std::move(wait));
  settle();
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE(**result);
}

TEST_F(WaitSignalTest, BlockingJobWithoutResultEndsNormallyWhateverTheJobDoes) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const auto c : {Case{"returns", false}, Case{"throws", true}}) {
    SCOPED_TRACE(c.name);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const bool throws = c.throws;
    BlockingJob job = [ran, throws] {
      ran->store(true);
      if (throws) throw std::runtime_error("job failed");
    };
    const bool ended = testkit::support::run_task(
        io_, [](std::shared_ptr<AsyncRuntime> runtime, BlockingJob inner) -> Task<bool> {
          co_await spawn_blocking(std::move(runtime), std::move(inner));
          co_return true;
        }(runtime_, std::move(job)));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ran->load());
  }
}

TEST_F(WaitSignalTest, BlockingJobDroppedUnrunStillEndsTheWait) {
  auto dropping = std::make_shared<testing::ShuttingDownRuntime>(runtime_);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  BlockingJob job = [ran] { ran->store(true); };
  const bool ended = testkit::support::run_task(
      io_, [](std::shared_ptr<AsyncRuntime> runtime, BlockingJob inner) -> Task<bool> {
        co_await spawn_blocking(std::move(runtime), std::move(inner));
        co_return true;
      }(dropping, std::move(job)));
  EXPECT_TRUE(ended);
  EXPECT_FALSE(ran->load());
}

TEST_F(WaitSignalTest, ValueJobThatThrowsReportsTaskResultMissing) {
  auto job = []() -> int { throw std::runtime_error("job failed"); };
  const auto result = testkit::support::run_task(io_, blocking(runtime_, job));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), TaskResultMissing{});
}

}  // namespace
}  // namespace ferrule::ferrobase::runtime
