// Tests of the client's runtime: time limits under a manual clock, blocking
// jobs on a real pool, and the event, token and one-shot primitives.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/blocking.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferrobase/src/runtime/tests/shutting_down_runtime.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::runtime {
namespace {

using namespace std::chrono_literals;
using support::Task;

/// Sets a flag when destroyed: shows when a cancelled task's clean-up ran.
struct CleanupMark {
  std::shared_ptr<bool> done;
  ~CleanupMark() {
    if (done) *done = true;
  }
};

class RuntimeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    pool_.join();
  }

  /// Starts `task` and records its result; the test drives the context.
  template <class T>
  std::shared_ptr<std::optional<T>> start(Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(io_, keep(std::move(task), out), support::log_stray_exception{"runtime test"});
    return out;
  }
  template <class T>
  static Task<void> keep(Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
  }

  void settle() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  asio::thread_pool pool_{2};
  support::ManualClock clock_;  // destroyed before io_
  std::shared_ptr<AsioRuntime> runtime_ =
      std::make_shared<AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
};

Task<int> value_after(std::shared_ptr<AsyncRuntime> runtime, Duration delay, int value) {
  co_await runtime->sleep(delay);
  co_return value;
}

Task<int> never_ending(std::shared_ptr<AsyncRuntime> runtime, std::shared_ptr<bool> cleaned) {
  CleanupMark mark{std::move(cleaned)};
  Event never(runtime->executor());
  const auto outcome = co_await never.wait();
  co_return outcome == WaitOutcome::Cancelled ? -1 : 1;
}

TEST_F(RuntimeTest, ValueBeforeTheLimitIsReturnedAndTheSleepIsDropped) {
  auto result = start(with_timeout(runtime_, 10s, value_after(runtime_, 3s, 7)));
  settle();
  EXPECT_EQ(clock_.pending_waits(), 2u);
  clock_.advance(3s, [&] { settle(); });
  settle();
  ASSERT_TRUE(result->has_value());
  ASSERT_TRUE(result->value().has_value());
  EXPECT_EQ(result->value().value(), 7);
  EXPECT_EQ(clock_.pending_waits(), 0u) << "the limit's sleep must be cancelled once the value is there";
}

TEST_F(RuntimeTest, TaskThatNeverEndsTimesOutAtTheLimitAndIsCleanedUpThen) {
  auto cleaned = std::make_shared<bool>(false);
  auto result = start(with_timeout(runtime_, 5s, never_ending(runtime_, cleaned)));
  settle();
  clock_.advance(5s - 1ns, [&] { settle(); });
  settle();
  EXPECT_FALSE(result->has_value()) << "no time-out before the limit";
  EXPECT_FALSE(*cleaned);
  clock_.advance(1ns, [&] { settle(); });
  settle();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(result->value(), std::unexpected(TimedOut{}));
  EXPECT_TRUE(*cleaned) << "the cancelled task's clean-up runs when the limit is reached";
}

TEST_F(RuntimeTest, VoidTaskReportsWhetherItEndedInTime) {
  auto quick = start(with_timeout(runtime_, 2s, [](std::shared_ptr<AsyncRuntime> rt) -> Task<void> {
                       co_await rt->sleep(1s);
                     }(runtime_)));
  auto slow = start(with_timeout(runtime_, 2s, [](std::shared_ptr<AsyncRuntime> rt) -> Task<void> {
                      co_await rt->sleep(3s);
                    }(runtime_)));
  settle();
  clock_.advance(3s, [&] { settle(); });
  settle();
  ASSERT_TRUE(quick->has_value() && slow->has_value());
  EXPECT_TRUE(quick->value());
  EXPECT_FALSE(slow->value());
}

TEST_F(RuntimeTest, BlockingJobRunsOnThePoolAndHandsItsValueBack) {
  const auto caller = std::this_thread::get_id();
  auto job = [] { return std::this_thread::get_id(); };
  const auto ran_on = testkit::support::run_task(io_, blocking(runtime_, job));
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_NE(*ran_on, caller);
}

TEST_F(RuntimeTest, BlockingJobPassesItsOwnErrorThrough) {
  auto job = [] { return std::expected<int, std::string>(std::unexpected("disk full")); };
  const auto result = testkit::support::run_task(io_, blocking(runtime_, job));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::unexpected(std::string("disk full")));
}

TEST_F(RuntimeTest, BlockingJobDroppedUnrunEndsWithTaskResultMissing) {
  auto dropping = std::make_shared<testing::ShuttingDownRuntime>(runtime_);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto job = [ran] {
    ran->store(true);
    return 1;
  };
  const auto result = testkit::support::run_task(io_, blocking(dropping, job));
  EXPECT_FALSE(ran->load());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "spawned task did not produce a result (panic or runtime shutdown)");
  EXPECT_EQ(result.error().debug_string(), "TaskResultMissing");
}

TEST_F(RuntimeTest, CancelTokenWakesWaitersFromBeforeAndAfterTheCancellation) {
  auto token = std::make_shared<CancelToken>(io_.get_executor());
  auto before = start(token->cancelled());
  settle();
  EXPECT_FALSE(before->has_value());
  EXPECT_FALSE(token->is_cancelled());
  token->cancel();
  token->cancel();
  settle();
  ASSERT_TRUE(before->has_value());
  EXPECT_EQ(before->value(), WaitOutcome::Reached);
  auto after = start(token->cancelled());
  settle();
  ASSERT_TRUE(after->has_value());
  EXPECT_EQ(after->value(), WaitOutcome::Reached);
}

TEST_F(RuntimeTest, EventWaitEndsAsCancelledWhenItsTaskIsCancelled) {
  auto cleaned = std::make_shared<bool>(false);
  auto result = start(with_timeout(runtime_, 1s, never_ending(runtime_, cleaned)));
  settle();
  clock_.advance(1s, [&] { settle(); });
  settle();
  ASSERT_TRUE(result->has_value());
  EXPECT_FALSE(result->value().has_value());
  EXPECT_TRUE(*cleaned);
}

TEST_F(RuntimeTest, OneShotHandsOverOneValueOrClosesEmpty) {
  {
    auto [sender, receiver] = make_one_shot<std::string>(io_.get_executor());
    auto waited = start(receiver.wait());
    settle();
    EXPECT_FALSE(waited->has_value());
    EXPECT_FALSE(sender.send("answer").has_value());
    settle();
    ASSERT_TRUE(waited->has_value());
    EXPECT_EQ(receiver.take(), std::optional<std::string>("answer"));
    EXPECT_EQ(receiver.take(), std::nullopt) << "a value is taken once";
  }
  {
    auto [sender, receiver] = make_one_shot<std::string>(io_.get_executor());
    auto waited = start(receiver.wait());
    settle();
    { auto dropped = std::move(sender); }
    settle();
    ASSERT_TRUE(waited->has_value()) << "a dropped sender wakes the receiver";
    EXPECT_EQ(receiver.take(), std::nullopt);
  }
  {
    auto [sender, receiver] = make_one_shot<std::string>(io_.get_executor());
    { auto gone = std::move(receiver); }
    EXPECT_EQ(sender.send("late"), std::optional<std::string>("late")) << "nobody waits: the value comes back";
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::runtime
