// Tests of the coalesced Signal flush: the request's effect on the word, the
// task's passes, retries and ends under a manual clock, and requests racing
// the task on several threads.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/signal_flush/flush_state.h"
#include "ferrule/src/signal_flush/signal_flush.h"
#include "ferrule/src/signal_flush/tests/flush_host_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::signal_flush {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::runtime::AsioRuntime;
using testing::CountingRuntime;
using testing::TestHost;

/// Collects what the "ferrule::signal_flush" logger writes while it lives.
class FlushLog : public testkit::support::LogCapture {
 public:
  FlushLog() : LogCapture("ferrule::signal_flush") {}
};

class SignalFlushTest : public ::testing::Test {
 protected:
  void TearDown() override {
    host_.reset();
    clock_.advance(10s, [&] { settle(); });
    settle();
    pool_.join();
  }
  void settle() {
    io_.restart();
    io_.poll();
  }
  /// Lets the started tasks reach their waits, moves the clock forward and
  /// runs what woke.
  void advance(ferrule::ferrobase::runtime::Duration d) {
    settle();
    clock_.advance(d, [&] { settle(); });
  }
  [[nodiscard]] std::uint64_t word() const { return host_->slot.state.load(); }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;  // destroyed before io_
  std::shared_ptr<CountingRuntime> runtime_ = std::make_shared<CountingRuntime>(
      std::make_shared<AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor()), io_.get_executor());
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>(runtime_);
};

TEST(FlushStateWord, MarksAndGeneration) {
  const auto word = make_word(7, true, true);
  EXPECT_EQ(word, 7u * 4 + 3);
  EXPECT_EQ(generation_of(word), 7u);
  EXPECT_TRUE(runs_again(word));
  EXPECT_TRUE(is_running(word));
  EXPECT_EQ(after_success(make_word(7, true, true)), make_word(7, false, true));
  EXPECT_EQ(after_success(make_word(7, false, true)), make_word(7, false, false));
}

TEST_F(SignalFlushTest, RequestsWithinTheFirstDelayShareOneTask) {
  for (int i = 0; i < 10; ++i) schedule(*host_, 1);
  settle();
  EXPECT_EQ(runtime_->started(), 1);
  EXPECT_EQ(word(), make_word(1, true, true));
  advance(25ms - 1ns);
  EXPECT_EQ(host_->passes.load(), 0) << "the first pass waits 25 ms";
  advance(1ns);
  EXPECT_EQ(host_->passes.load(), 1);
  // The requests after the first set the run-again mark: one more pass.
  EXPECT_EQ(word(), make_word(1, false, true));
  advance(25ms);
  EXPECT_EQ(host_->passes.load(), 2);
  EXPECT_EQ(word(), make_word(1, false, false));
  EXPECT_EQ(runtime_->alive(), 0);
  advance(1s);
  EXPECT_EQ(host_->passes.load(), 2);
  EXPECT_EQ(runtime_->started(), 1);
}

TEST_F(SignalFlushTest, ARequestWhileFlushingRunsOneMorePassThenTheTaskEnds) {
  host_->hold = std::make_shared<ferrule::ferrobase::support::AsyncMutex>();
  auto held = host_->hold->try_lock();
  schedule(*host_, 1);
  advance(25ms);
  ASSERT_EQ(host_->passes.load(), 1);  // held inside the pass
  schedule(*host_, 1);
  schedule(*host_, 1);
  EXPECT_EQ(runtime_->started(), 1);
  EXPECT_EQ(word(), make_word(1, true, true));
  held.reset();
  settle();
  EXPECT_EQ(word(), make_word(1, false, true));
  advance(25ms);
  EXPECT_EQ(host_->passes.load(), 2);
  EXPECT_EQ(word(), make_word(1, false, false));
  EXPECT_EQ(runtime_->alive(), 0);
}

TEST_F(SignalFlushTest, ARequestAfterTheTaskEndedStartsANewOne) {
  schedule(*host_, 1);
  advance(25ms);
  ASSERT_EQ(runtime_->alive(), 0);
  schedule(*host_, 1);
  settle();
  EXPECT_EQ(runtime_->started(), 2);
  advance(25ms);
  EXPECT_EQ(host_->passes.load(), 2);
}

TEST_F(SignalFlushTest, FailedPassesAreRetriedWithADoublingDelayCappedAtFiveSeconds) {
  FlushLog log;
  host_->failures_left = 9;
  schedule(*host_, 1);
  advance(25ms);
  ASSERT_EQ(host_->passes.load(), 1);
  const std::vector<std::chrono::milliseconds> waits{50ms,   100ms,  200ms,  400ms, 800ms,
                                                     1600ms, 3200ms, 5000ms, 5000ms};
  int expected_passes = 1;
  for (const auto wait : waits) {
    advance(wait - 1ms);
    EXPECT_EQ(host_->passes.load(), expected_passes)
        << "too early before the " << wait.count() << " ms retry";
    advance(1ms);
    EXPECT_EQ(host_->passes.load(), ++expected_passes);
    if (expected_passes < 10) {
      EXPECT_TRUE(is_running(word()));
    }
  }
  EXPECT_EQ(word(), make_word(1, false, false)) << "the tenth pass succeeded";
  EXPECT_EQ(runtime_->started(), 1);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0],
            "error Coalesced signal flush failed; retrying in 50ms: inbound drain batch commit failed; "
            "Signal cache "
            "left unflushed so the server redelivers");
  EXPECT_TRUE(lines[5].starts_with("error Coalesced signal flush failed; retrying in 1.6s: ")) << lines[5];
  EXPECT_TRUE(lines[8].starts_with("error Coalesced signal flush failed; retrying in 5s: ")) << lines[8];
}

TEST_F(SignalFlushTest, ARequestWhileWaitingToRetryStartsNoTaskAndAddsOnePass) {
  host_->failures_left = 1;
  schedule(*host_, 1);
  advance(25ms);
  schedule(*host_, 1);
  EXPECT_EQ(word(), make_word(1, true, true));
  advance(50ms);
  EXPECT_EQ(host_->passes.load(), 2);
  EXPECT_EQ(word(), make_word(1, false, true));
  advance(25ms);
  EXPECT_EQ(host_->passes.load(), 3);
  EXPECT_EQ(word(), make_word(1, false, false));
  EXPECT_EQ(runtime_->started(), 1);
}

TEST_F(SignalFlushTest, RequestsForAnotherGenerationThanTheCurrentChangeNothing) {
  host_->generation = 5;
  schedule(*host_, 4);  // older than the connection's
  schedule(*host_, 6);  // not current either
  settle();
  EXPECT_EQ(word(), 0u);
  EXPECT_EQ(runtime_->started(), 0);
}

TEST_F(SignalFlushTest, ANewGenerationStartsItsOwnTaskAndTheOldOneEndsWithoutAPass) {
  schedule(*host_, 1);
  settle();
  host_->generation = 2;  // teardown while the first task sleeps
  schedule(*host_, 2);
  settle();
  EXPECT_EQ(runtime_->started(), 2);
  EXPECT_EQ(word(), make_word(2, false, true));
  advance(25ms);
  EXPECT_EQ(host_->passes.load(), 1) << "only the new generation's task flushes";
  EXPECT_EQ(word(), make_word(2, false, false));
  EXPECT_EQ(runtime_->alive(), 0);
}

TEST_F(SignalFlushTest, AFailingTaskOfAnEndedGenerationStopsRetrying) {
  FlushLog log;
  host_->failures_left = 100;
  host_->on_pass = [&] { host_->generation = 2; };  // the connection ends during the pass
  schedule(*host_, 1);
  advance(25ms);
  EXPECT_EQ(host_->passes.load(), 1);
  EXPECT_EQ(runtime_->alive(), 1) << "the word still holds its generation: it retries";
  host_->on_pass = nullptr;
  advance(50ms);
  EXPECT_EQ(host_->passes.load(), 1) << "the generation check under the flush lock stops it";
  EXPECT_EQ(runtime_->alive(), 0);
}

TEST_F(SignalFlushTest, AFailedPassAfterTheWordMovedIsDroppedWithoutALogLine) {
  FlushLog log;
  host_->failures_left = 1;
  host_->on_pass = [&] {
    host_->generation = 2;
    schedule(*host_, 2);
  };
  schedule(*host_, 1);
  advance(25ms);
  host_->on_pass = nullptr;
  EXPECT_TRUE(log.lines().empty());
  advance(25ms);
  EXPECT_EQ(host_->passes.load(), 2);
  EXPECT_EQ(word(), make_word(2, false, false));
  EXPECT_EQ(runtime_->alive(), 0);
}

TEST_F(SignalFlushTest, ARequestBeforeTheSelfReferenceExistsStartsNothingAndLeavesTheWordFree) {
  host_->self_set = false;
  schedule(*host_, 1);
  settle();
  EXPECT_EQ(word(), make_word(1, false, false));
  EXPECT_EQ(runtime_->started(), 0);
  host_->self_set = true;
  schedule(*host_, 1);
  advance(25ms);
  EXPECT_EQ(host_->passes.load(), 1);
}

TEST_F(SignalFlushTest, TheTaskEndsWhenTheClientIsGoneAndNeverKeepsItAlive) {
  schedule(*host_, 1);
  settle();
  std::weak_ptr<TestHost> weak = host_;
  host_.reset();
  EXPECT_TRUE(weak.expired()) << "a sleeping task holds the client only weakly";
  advance(25ms);
  EXPECT_EQ(runtime_->alive(), 0);
}

TEST_F(SignalFlushTest, PassesOfTwoGenerationsNeverOverlap) {
  // The old generation's task is inside its pass when the connection ends
  // and the new generation's task reaches its own: it waits for the lock,
  // then flushes.
  host_->hold = std::make_shared<ferrule::ferrobase::support::AsyncMutex>();
  auto held = host_->hold->try_lock();
  schedule(*host_, 1);
  advance(25ms);
  ASSERT_EQ(host_->passes.load(), 1);
  host_->generation = 2;
  schedule(*host_, 2);
  advance(25ms);
  EXPECT_EQ(host_->passes.load(), 1) << "the new task waits for the flush lock";
  held.reset();
  settle();
  EXPECT_EQ(host_->passes.load(), 2);
  EXPECT_EQ(host_->max_passes_in_flight.load(), 1);
}

/// Requests from several threads race the task's end: after the last
/// request a pass must still start (no lost run-again), and passes never
/// overlap. Run under ThreadSanitizer as well.
TEST(SignalFlushRace, EveryRequestIsFollowedByAPass) {
  asio::thread_pool workers(3);
  auto runtime = std::make_shared<CountingRuntime>(nullptr, workers.get_executor());
  auto host = std::make_shared<TestHost>(runtime);
  std::atomic<int> requests{0};
  std::atomic<int> seen_at_last_pass{0};
  host->on_pass = [&] { seen_at_last_pass.store(requests.load()); };

  constexpr int kThreads = 4;
  constexpr int kRequests = 2000;
  std::vector<std::thread> requesters;
  for (int t = 0; t < kThreads; ++t) {
    requesters.emplace_back([&] {
      for (int i = 0; i < kRequests; ++i) {
        requests.fetch_add(1);
        schedule(*host, 1);
      }
    });
  }
  for (auto& thread : requesters) thread.join();
  ASSERT_TRUE(runtime->wait_all_ended());
  EXPECT_EQ(seen_at_last_pass.load(), kThreads * kRequests) << "a request after the last pass was lost";
  EXPECT_EQ(host->slot.state.load(), make_word(1, false, false));
  EXPECT_EQ(host->max_passes_in_flight.load(), 1);
  EXPECT_LE(host->passes.load(), kThreads * kRequests);
  host.reset();
  workers.join();
}

}  // namespace
}  // namespace ferrule::signal_flush
