// Tests of the permit pool and the client's message permits: order of
// service, withdrawal, the stall warning, pool replacement and the bounded
// wait for every permit, under a manual clock.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/permits/message_permits.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::permits {
namespace {

using ferrule::ferrobase::support::Task;
using ::testing::HasSubstr;

class PermitsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    settle();
    pool_.join();
  }

  template <class T>
  std::shared_ptr<std::optional<T>> start(Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(io_, keep(std::move(task), out), ferrule::ferrobase::support::log_stray_exception{"permits test"});
    settle();
    return out;
  }

  void settle() {
    for (int round = 0; round < 100; ++round) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }

  void advance(std::chrono::nanoseconds duration) {
    clock_.advance(duration, [this] { settle(); });
    settle();
  }

  /// Takes every free permit of `pool`.
  static std::vector<Permit> hold_all(PermitPool& pool) {
    std::vector<Permit> held;
    while (auto permit = pool.try_acquire()) held.push_back(std::move(*permit));
    return held;
  }

  /// Warning lines of the permit logger.
  static std::size_t stall_warnings(const testkit::support::LogCapture& log) {
    std::size_t count = 0;
    for (const auto& line : log.lines()) {
      if (line.find("Message-processing permit not acquired after 10s") != std::string::npos) ++count;
    }
    return count;
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());

 private:
  template <class T>
  static Task<void> keep(Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
  }
};

// [SECTION] the pool

TEST_F(PermitsTest, PermitGoesBackWhenDropped) {
  const auto pool = PermitPool::create(io_.get_executor(), 2);
  {
    auto permit = pool->try_acquire();
    ASSERT_TRUE(permit);
    EXPECT_EQ(pool->available(), 1U);
  }
  EXPECT_EQ(pool->available(), 2U);
}

TEST_F(PermitsTest, RequestForAllWaitsForEveryPermitAndNewcomersQueueBehindIt) {
  const auto pool = PermitPool::create(io_.get_executor(), 3);
  auto held = hold_all(*pool);
  auto all = pool->request(3);
  EXPECT_FALSE(all.is_served());
  held.pop_back();
  held.pop_back();
  // Two of three back: the request has collected them and a newcomer can
  // take nothing, even though nothing is "held" by a processor any more.
  EXPECT_EQ(all.collected(), 2U);
  EXPECT_FALSE(pool->try_acquire());
  EXPECT_FALSE(all.is_served());
  held.clear();
  ASSERT_TRUE(all.is_served());
  auto permits = all.take();
  ASSERT_TRUE(permits);
  EXPECT_EQ(permits->count(), 3U);
  EXPECT_FALSE(all.take()) << "the permits are handed out once";
  permits->release();
  EXPECT_EQ(pool->available(), 3U);
}

TEST_F(PermitsTest, WithdrawnRequestPassesWhatItCollectedToTheNextInLine) {
  const auto pool = PermitPool::create(io_.get_executor(), 2);
  auto held = hold_all(*pool);
  auto all = pool->request(2);
  auto one = pool->request(1);
  held.pop_back();
  EXPECT_EQ(all.collected(), 1U);
  EXPECT_FALSE(one.is_served());
  all.withdraw();
  EXPECT_TRUE(one.is_served());
  EXPECT_EQ(pool->queued(), 0U);
}

// [SECTION] one message permit

TEST_F(PermitsTest, FreePermitComesAtOnceWithoutWarning) {
  testkit::support::LogCapture log("ferrule::client::node_io");
  MessagePermits permits(runtime_);
  const auto got = start(permits.acquire());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->count(), 1U);
  EXPECT_EQ(permits.snapshot().pool->available(), PermitPool::kMessagePermits - 1);
  EXPECT_EQ(stall_warnings(log), 0U);
}

TEST_F(PermitsTest, LongWaitWarnsOnceAndStillGetsThePermit) {
  testkit::support::LogCapture log("ferrule::client::node_io");
  MessagePermits permits(runtime_, 2);
  permits.set_drain_active(true);
  auto held = hold_all(*permits.snapshot().pool);
  const auto got = start(permits.acquire());
  advance(std::chrono::seconds(9));
  EXPECT_EQ(stall_warnings(log), 0U);
  advance(std::chrono::seconds(2));
  EXPECT_EQ(stall_warnings(log), 1U);
  EXPECT_THAT(log.lines().back(), HasSubstr("(drain_active=true)"));
  advance(std::chrono::seconds(14));
  EXPECT_EQ(stall_warnings(log), 1U) << "one warning per wait";
  EXPECT_FALSE(got->has_value());
  held.pop_back();
  settle();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->count(), 1U);
}

TEST_F(PermitsTest, PermitOfAReplacedPoolIsGivenBackAndTheNewPoolServes) {
  MessagePermits permits(runtime_, 2);
  const auto old_pool = permits.snapshot().pool;
  auto held = hold_all(*old_pool);
  const auto got = start(permits.acquire());
  EXPECT_EQ(permits.replace(), 1U);
  const auto new_pool = permits.snapshot().pool;
  held.pop_back();
  settle();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->pool(), new_pool);
  EXPECT_EQ(old_pool->available(), 1U) << "the old pool's permit went back";
}

// [SECTION] every permit (the teardown's wait)

TEST_F(PermitsTest, AcquireAllWaitsUntilTheLastMessageIsDone) {
  MessagePermits permits(runtime_, 4);
  const auto pool = permits.snapshot().pool;
  auto held = hold_all(*pool);
  const auto all = start(permits.acquire_all(std::chrono::seconds(30)));
  held.resize(1);
  settle();
  EXPECT_FALSE(all->has_value()) << "three of four back is not all of them";
  held.clear();
  settle();
  ASSERT_TRUE(all->has_value());
  ASSERT_TRUE(all->value().has_value());
  EXPECT_EQ(all->value()->count(), 4U);
}

TEST_F(PermitsTest, AcquireAllGivesUpAtItsLimitAndReturnsWhatItCollected) {
  MessagePermits permits(runtime_, 4);
  const auto pool = permits.snapshot().pool;
  auto held = hold_all(*pool);
  const auto all = start(permits.acquire_all(std::chrono::seconds(5)));
  held.resize(1);  // one message stays stuck
  const auto behind = start(permits.acquire());
  EXPECT_FALSE(behind->has_value()) << "a newcomer queues behind the teardown";
  advance(std::chrono::seconds(5));
  ASSERT_TRUE(all->has_value());
  ASSERT_FALSE(all->value().has_value());
  EXPECT_EQ(all->value().error().held, 1U);
  EXPECT_EQ(all->value().error().message(), "1 of 4 message-processing permits still held after 5s");
  ASSERT_TRUE(behind->has_value()) << "the collected permits went on to the next in line";
  EXPECT_EQ(pool->available(), 2U);
}

}  // namespace
}  // namespace ferrule::client::permits
