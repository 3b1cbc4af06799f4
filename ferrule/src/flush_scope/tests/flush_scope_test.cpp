// Tests of the flush scope: shares, closing, and the bounded wait under a
// manual clock.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "testkit/support/log_capture.h"

namespace ferrule::flush_scope {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::runtime::AsioRuntime;
using ferrule::ferrobase::support::Task;

/// Collects what the "ferrule::flush_scope" logger writes while it lives.
class ScopeLog : public testkit::support::LogCapture {
 public:
  ScopeLog() : LogCapture("ferrule::flush_scope") {}
};

class FlushScopeTest : public ::testing::Test {
 protected:
  void TearDown() override { pool_.join(); }

  std::shared_ptr<std::optional<FlushOutcome>> start_flush(Duration timeout) {
    auto out = std::make_shared<std::optional<FlushOutcome>>();
    asio::co_spawn(io_, keep(flush(scope_, runtime_, clock_, timeout), out),
                   ferrule::ferrobase::support::log_stray_exception{"flush scope test"});
    settle();
    return out;
  }
  static Task<void> keep(Task<FlushOutcome> task, std::shared_ptr<std::optional<FlushOutcome>> out) {
    out->emplace(co_await std::move(task));
  }
  void settle() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;  // destroyed before io_
  std::shared_ptr<AsioRuntime> runtime_ =
      std::make_shared<AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<FlushScope> scope_ = FlushScope::create(io_.get_executor());
};

TEST_F(FlushScopeTest, SharesCountWhileHeldAndAreRefusedOnceClosed) {
  auto first = scope_->track();
  auto second = scope_->track();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(scope_->pending(), 2u);
  second->release();
  second->release();  // a second release gives nothing back twice
  EXPECT_EQ(scope_->pending(), 1u);

  scope_->close();
  EXPECT_TRUE(scope_->is_closed());
  EXPECT_FALSE(scope_->track());
  EXPECT_EQ(scope_->pending(), 1u);  // the refused share left no trace
  { auto moved = std::move(*first); }
  EXPECT_EQ(scope_->pending(), 0u);

  scope_->reopen();
  EXPECT_TRUE(scope_->track());
}

TEST_F(FlushScopeTest, FlushWithoutTrackedTasksReturnsAtOnce) {
  ScopeLog log;
  scope_->close();
  const auto outcome = start_flush(5s);
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(**outcome, FlushOutcome{0});
  EXPECT_EQ(clock_.pending_waits(), 0u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FlushScopeTest, FlushEndsWhenTheLastTrackedTaskEnds) {
  auto first = scope_->track();
  auto second = scope_->track();
  scope_->close();
  const auto outcome = start_flush(5s);
  EXPECT_FALSE(outcome->has_value());

  clock_.advance(1s, [&] { settle(); });
  first.reset();
  settle();
  EXPECT_FALSE(outcome->has_value()) << "one task still runs";

  second.reset();
  settle();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(**outcome, FlushOutcome{0});
}

TEST_F(FlushScopeTest, FlushOfATaskThatNeverEndsStopsAtTheDeadlineWithAWarning) {
  ScopeLog log;
  auto stuck = scope_->track();
  scope_->close();
  const auto outcome = start_flush(2s);

  clock_.advance(2s - 1ns, [&] { settle(); });
  EXPECT_FALSE(outcome->has_value());
  clock_.advance(1ns, [&] { settle(); });
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(**outcome, FlushOutcome{1});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning FlushScope timed out with 1 pending task(s)"});
}

TEST_F(FlushScopeTest, AZeroOrHugeTimeoutIsHandled) {
  auto stuck = scope_->track();
  scope_->close();
  const auto zero = start_flush(0s);
  ASSERT_TRUE(zero->has_value());
  EXPECT_EQ(**zero, FlushOutcome{1});

  const auto endless = start_flush(Duration::max());
  EXPECT_FALSE(endless->has_value());
  stuck.reset();
  settle();
  ASSERT_TRUE(endless->has_value());
  EXPECT_EQ(**endless, FlushOutcome{0});
}

TEST_F(FlushScopeTest, AShareTakenAndReleasedBetweenWakeUpsKeepsTheFlushWaiting) {
  // The count reaches zero and rises again before the flusher runs: the
  // flusher looks again and waits for the new share.
  auto first = scope_->track();
  const auto outcome = start_flush(5s);
  first.reset();
  auto late = scope_->track();  // scope not closed yet: a late share
  scope_->close();
  settle();
  EXPECT_FALSE(outcome->has_value());
  late.reset();
  settle();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(**outcome, FlushOutcome{0});
}

TEST_F(FlushScopeTest, SharesReleasedOnOtherThreadsWakeTheFlush) {
  constexpr int kTasks = 64;
  std::vector<FlushShare> shares;
  for (int i = 0; i < kTasks; ++i) shares.push_back(*scope_->track());
  scope_->close();
  const auto outcome = start_flush(Duration::max());
  std::vector<std::thread> threads;
  for (auto& share : shares) threads.emplace_back([s = std::move(share)]() mutable { s.release(); });
  for (auto& t : threads) t.join();
  // The wake-up is posted to the io_context; run it until the flush ends.
  for (int round = 0; round < 1000 && !outcome->has_value(); ++round) {
    io_.restart();
    io_.run_one();
  }
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(**outcome, FlushOutcome{0});
}

}  // namespace
}  // namespace ferrule::flush_scope
