// The store's blocking pool: every job runs once, parked workers wake up,
// queued jobs run before the pool goes, and a job may drop the last handle
// of its own pool.
#include "ferrule/storages/sqlite-storage/src/shared/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>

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

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::shared
