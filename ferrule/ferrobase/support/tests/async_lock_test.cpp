#include "ferrule/ferrobase/support/async_lock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::support {
namespace {

namespace asio = boost::asio;
using testkit::support::run_task;

// Lets every other ready handler of the context run once.
Task<void> yield_once() {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(io, [&mutex, &order, i]() -> Task<void> {
      auto hold = co_await mutex.lock();
      order.push_back(i);
      co_await yield_once();  // holding across a suspension keeps the others queued
    }, [](std::exception_ptr) {});
  }
  io.poll();
  EXPECT_EQ(mutex.waiting(), 8u);
  // A newcomer cannot jump the queue while others wait.
  EXPECT_FALSE(mutex.try_lock().has_value());
  first->release();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, AWaiterIsResumedOnItsOwnExecutorNotInsideRelease) {
  asio::io_context io;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  bool resumed = false;
  asio::co_spawn(io, [&]() -> Task<void> {
    auto hold = co_await mutex.lock();
    resumed = true;
  }, [](std::exception_ptr) {});
  io.poll();
  held->release();
  EXPECT_FALSE(resumed) << "the waiter ran inside release()";
  io.run();
  EXPECT_TRUE(resumed);
}

TEST(AsyncMutex, AGrantedHoldThatIsNeverDeliveredGivesTheLockBack) {
  AsyncMutex mutex;
  {
    asio::io_context io;
    auto held = mutex.try_lock();
    asio::co_spawn(io, [&]() -> Task<void> { auto hold = co_await mutex.lock(); }, [](std::exception_ptr) {});
    io.poll();
    ASSERT_EQ(mutex.waiting(), 1u);
    held->release();  // grants the waiter; its resumption is queued on `io`
  }  // `io` goes away with the grant undelivered
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, ExcludesTasksOnSeveralThreads) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  int inside = 0;
  int most_inside = 0;
  long counter = 0;
  std::atomic<int> done{0};
  constexpr int kTasks = 64;
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(pool, [&]() -> Task<void> {
      for (int round = 0; round < 50; ++round) {
        auto hold = co_await mutex.lock();
        most_inside = std::max(most_inside, ++inside);
        ++counter;
        --inside;
      }
      ++done;
    }, [](std::exception_ptr) {});
  }
  pool.join();
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_EQ(counter, kTasks * 50L);
  EXPECT_EQ(most_inside, 1);
}

TEST(AsyncRwLock, ReadersShareAndAQueuedWriterStopsNewReaders) {
  asio::io_context io;
  AsyncRwLock lock;
  std::vector<std::string> events;
  auto reader = lock.try_lock_shared();
  ASSERT_TRUE(reader);
  EXPECT_TRUE(lock.try_lock_shared().has_value()) << "readers share the lock";
  asio::co_spawn(io, [&]() -> Task<void> {
    auto hold = co_await lock.lock();
    events.push_back("writer");
  }, [](std::exception_ptr) {});
  io.poll();
  // With a writer queued, a later reader waits behind it.
  EXPECT_FALSE(lock.try_lock_shared().has_value());
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io, [&, i]() -> Task<void> {
      auto hold = co_await lock.lock_shared();
      events.push_back("reader" + std::to_string(i));
      co_await yield_once();
      events.push_back("reader" + std::to_string(i) + " done");
    }, [](std::exception_ptr) {});
  }
  io.poll();
  EXPECT_TRUE(events.empty());
  reader->release();
  io.run();
  // The writer first; then both queued readers together (each starts before
  // either finishes).
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], "writer");
  EXPECT_EQ(events[1], "reader0");
  EXPECT_EQ(events[2], "reader1");
}

TEST(AsyncRwLock, HoldsCanBeTakenThroughRunTask) {
  AsyncRwLock lock;
  auto shared = run_task(lock.lock_shared());
  EXPECT_TRUE(shared.owns());
  EXPECT_FALSE(lock.try_lock().has_value());
  shared.release();
  EXPECT_FALSE(shared.owns());
  auto exclusive = run_task(lock.lock());
  EXPECT_TRUE(exclusive.owns());
  EXPECT_FALSE(lock.try_lock_shared().has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::support
