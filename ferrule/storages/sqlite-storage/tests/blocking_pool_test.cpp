// The store's blocking pool: every job runs once, parked workers wake up,
// queued jobs run before the pool goes, a job may drop the last handle of
// its own pool, and neither the workers nor the awaiting side keep spinning
// once there is nothing to pick up.
#include "ferrule/storages/sqlite-storage/src/shared/blocking_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/storages/sqlite-storage/src/shared/detail/blocking_job.h"
#include "testkit/support/run_task.h"

namespace ferrule::storages::sqlite_storage::shared {
namespace {

// Only a safety net against a hang; the tests wait on the jobs themselves.
constexpr auto kSafety = std::chrono::seconds(60);

TEST(BlockingPool, RunsEveryJobOnceAcrossItsWorkers) {
  constexpr int kJobs = 2000;
  auto pool = BlockingPool::create(3);
  std::atomic<int> runs = 0;
  std::mutex mutex;
  std::set<std::thread::id> workers;
  std::promise<void> all_done;
  const auto job = [&] {
    {
      std::lock_guard lock(mutex);
      workers.insert(std::this_thread::get_id());
    }
    if (++runs == kJobs) all_done.set_value();
  };
  // Two submitting threads at once.
  std::thread other([&] {
    for (int i = 0; i < kJobs / 2; ++i) pool->submit(job);
  });
  for (int i = 0; i < kJobs / 2; ++i) pool->submit(job);
  other.join();
  ASSERT_EQ(all_done.get_future().wait_for(kSafety), std::future_status::ready);
  EXPECT_EQ(runs, kJobs);
  EXPECT_FALSE(workers.contains(std::this_thread::get_id()));
}

TEST(BlockingPool, WakesAParkedWorkerForEachLaterJob) {
  auto pool = BlockingPool::create(2);
  for (int round = 0; round < 20; ++round) {
    // The workers are idle (parked) between rounds.
    std::promise<void> ran;
    auto ran_future = ran.get_future();
    pool->submit([&ran] { ran.set_value(); });
    ASSERT_EQ(ran_future.wait_for(kSafety), std::future_status::ready) << "round " << round;
  }
}

TEST(BlockingPool, QueuedJobsRunBeforeThePoolIsGone) {
  std::atomic<int> runs = 0;
  {
    auto pool = BlockingPool::create(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    pool->submit([released] { released.wait(); });
    for (int i = 0; i < 10; ++i) pool->submit([&runs] { ++runs; });
    release.set_value();
  }
  EXPECT_EQ(runs, 10);
}

TEST(BlockingPool, AJobMayDropTheLastHandleOfItsPool) {
  auto pool = BlockingPool::create(2);
  std::promise<void> dropped;
  auto dropped_future = dropped.get_future();
  auto* raw = pool.get();
  raw->submit([pool = std::move(pool), &dropped]() mutable {
    pool.reset();  // joins the other worker, detaches this one
    dropped.set_value();
  });
  ASSERT_EQ(dropped_future.wait_for(kSafety), std::future_status::ready);
}

/// Waits until `done()` holds, yielding the processor; false when the
/// safety limit passed first.
template <class Done>
[[nodiscard]] bool eventually(Done done) {
  const auto limit = std::chrono::steady_clock::now() + kSafety;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(BlockingPool, WorkersThatFindNoJobAfterABurstGoToSleep) {
  constexpr std::size_t kWorkers = 3;
  auto pool = BlockingPool::create(kWorkers);
  for (int burst = 0; burst < 3; ++burst) {
    std::atomic<int> runs = 0;
    for (int i = 0; i < 50; ++i) pool->submit([&runs] { ++runs; });
    ASSERT_TRUE(eventually([&] { return runs == 50; })) << "burst " << burst;
    // The spin after the last job is bounded: every worker parks.
    ASSERT_TRUE(eventually([&] { return pool->parked_workers() == kWorkers; })) << "burst " << burst;
  }
}

TEST(BlockingPool, AJobSubmittedWhileAWorkerSpinsIsTakenWithoutAWakeUp) {
  auto pool = BlockingPool::create(2);
  // Back-to-back jobs, each submitted from the previous one's completion
  // (as a task awaiting each store operation does): every one runs.
  for (int round = 0; round < 200; ++round) {
    std::promise<void> ran;
    auto ran_future = ran.get_future();
    pool->submit([&ran] { ran.set_value(); });
    ASSERT_EQ(ran_future.wait_for(kSafety), std::future_status::ready) << "round " << round;
  }
}

/// run_blocking() driven on an io_context of the test.
[[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::store_backend::StoreResult<int>> add_on_pool(
    std::shared_ptr<BlockingPool> pool, std::shared_future<int> input) {
  auto running = run_blocking(pool, [input] { return input.get() + 1; });
  co_return co_await std::move(running);
}

TEST(BlockingJob, AQuickJobIsPickedUpAndASlowOneWakesItsSleepingTask) {
  // The runtime outlives the pool: a worker may still be returning from
  // the post that resumed the task when the task's result is read.
  asio::io_context io;
  auto pool = BlockingPool::create(1);
  // Quick: the outcome is there while the task still looks for it.
  std::promise<int> ready;
  ready.set_value(1);
  const auto quick = testkit::support::run_task(io, add_on_pool(pool, ready.get_future().share()));
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, 2);

  // Slow: the job waits for the test; the task stops looking and sleeps.
  std::promise<int> gate;
  std::optional<ferrule::ferrobase::store_backend::StoreResult<int>> slow;
  asio::co_spawn(io, add_on_pool(pool, gate.get_future().share()), [&](std::exception_ptr, auto outcome) {
    slow.emplace(std::move(outcome));
  });
  io.restart();
  // The runtime runs out of handlers: its task is asleep, not polling.
  ASSERT_TRUE(eventually([&] { return io.poll_one() == 0; }));
  EXPECT_FALSE(slow);
  gate.set_value(41);
  io.restart();
  io.run();  // returns once the job has resumed the task
  ASSERT_TRUE(slow && *slow);
  EXPECT_EQ(**slow, 42);
}

TEST(BlockingJob, AJobThatThrowsIsAFailedJob) {
  // The runtime outlives the pool: a worker may still be returning from
  // the post that resumed the task when the task's result is read.
  asio::io_context io;
  auto pool = BlockingPool::create(1);
  const auto failing = [](std::shared_ptr<BlockingPool> on) -> ferrule::ferrobase::support::Task<
                                                                 ferrule::ferrobase::store_backend::StoreResult<int>> {
    auto running = run_blocking(on, []() -> int { throw std::runtime_error("boom"); });
    co_return co_await std::move(running);
  };
  const auto failed = testkit::support::run_task(io, failing(pool));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ferrule::ferrobase::store_backend::StoreError::Kind::Database);
  ASSERT_NE(failed.error().source(), nullptr);
  EXPECT_EQ(failed.error().source()->to_string(), "blocking job panicked: boom");
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::shared
