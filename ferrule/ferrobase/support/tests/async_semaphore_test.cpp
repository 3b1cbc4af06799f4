#include "ferrule/ferrobase/support/async_semaphore.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::support {
namespace {

namespace asio = boost::asio;
using testkit::support::run_task;

TEST(AsyncSemaphore, HandsReleasedPermitsToTheOldestWaiter) {
  asio::io_context io;
  auto semaphore = AsyncSemaphore::create(2);
  auto a = semaphore->try_acquire();
  auto b = semaphore->try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(semaphore->try_acquire().has_value());
  std::vector<int> order;
  std::vector<AsyncHold> kept;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(io, [&, i]() -> Task<void> {
      auto permit = co_await semaphore->acquire();
      if (permit) {
        order.push_back(i);
        kept.push_back(std::move(*permit));
      }
    }, [](std::exception_ptr) {});
  }
  io.poll();
  EXPECT_EQ(semaphore->waiting(), 3u);
  a->release();
  io.poll();
  EXPECT_EQ(order, std::vector<int>{0});
  b->release();
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(semaphore->available(), 0u);
  kept.clear();  // two permits back: one to waiter 2, one free
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(semaphore->available(), 1u);
}

TEST(AsyncSemaphore, CloseFailsWaitersAndLaterAcquiresButKeepsPermitsOut) {
  asio::io_context io;
  auto semaphore = AsyncSemaphore::create(1);
  auto out = semaphore->try_acquire();
  ASSERT_TRUE(out);
  std::optional<std::expected<AsyncHold, SemaphoreClosed>> waited;
  asio::co_spawn(io, [&]() -> Task<void> { waited.emplace(co_await semaphore->acquire()); },
                 [](std::exception_ptr) {});
  io.poll();
  semaphore->close();
  io.poll();
  ASSERT_TRUE(waited.has_value());
  ASSERT_FALSE(waited->has_value());
  EXPECT_EQ(waited->error().message(), "semaphore closed");
  EXPECT_FALSE(run_task(semaphore->acquire()).has_value());
  EXPECT_TRUE(out->owns());
  out->release();
  EXPECT_FALSE(semaphore->try_acquire().has_value()) << "a closed semaphore hands out nothing";
}

TEST(AsyncSemaphore, APermitKeepsItsSemaphoreAlive) {
  std::weak_ptr<AsyncSemaphore> watch;
  AsyncHold permit;
  {
    auto semaphore = AsyncSemaphore::create(1);
    watch = semaphore;
    auto taken = semaphore->try_acquire();
    ASSERT_TRUE(taken);
    permit = std::move(*taken);
  }
  EXPECT_FALSE(watch.expired());
  permit.release();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace ferrule::ferrobase::support
