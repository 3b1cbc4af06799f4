// The device-sync queue: each user queued once, bounded, emptied whole or
// one claim at a time, and safe to use from several threads at once.
#include "ferrule/src/client/device_sync_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ferrule/src/client/tests/debug_log_capture.h"

namespace ferrule::client::test {
namespace {

using ferrule::ferrobase::binary::Jid;
using ::testing::UnorderedElementsAre;

Jid dsq_user(int n) { return *Jid::parse(std::to_string(n) + "@u.zaravuzu.net"); }

TEST(DeviceSyncQueueTest, AUserIsQueuedOnceAndAFullQueueRefusesWithAWarning) {
  DebugLogCapture log("ferrule::usync");
  DeviceSyncQueue queue(2);
  EXPECT_TRUE(queue.insert(dsq_user(1)));
  EXPECT_FALSE(queue.insert(dsq_user(1))) << "already queued: the request is dropped";
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_TRUE(log.lines().empty()) << "a duplicate is not a refusal";
  EXPECT_TRUE(queue.insert(dsq_user(2)));
  EXPECT_FALSE(queue.insert(dsq_user(3))) << "the queue is full";
  EXPECT_EQ(queue.size(), 2u);
  ASSERT_EQ(log.lines().size(), 1u) << "a refused user is never dropped silently";
  EXPECT_TRUE(log.lines()[0].starts_with("warning Device sync queue is full (2 users); not queueing"));
  // The pseudonym is keyed per process, so only the raw address is ruled out.
  EXPECT_THAT(log.lines()[0], ::testing::HasSubstr("not queueing pn#"));
  EXPECT_THAT(log.lines()[0], ::testing::Not(::testing::HasSubstr("queueing 3@u.zaravuzu.net"))) << "logged redacted";

  queue.remove(dsq_user(1));
  queue.remove(dsq_user(9));  // not queued: nothing happens
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_TRUE(queue.insert(dsq_user(3))) << "room again";
}

TEST(DeviceSyncQueueTest, TakeAllAndClearEmptyTheQueueForReuse) {
  DeviceSyncQueue queue;
  EXPECT_TRUE(queue.take_all().empty());
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(queue.insert(dsq_user(n)));
  EXPECT_THAT(queue.take_all(), UnorderedElementsAre(dsq_user(1), dsq_user(2), dsq_user(3)));
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_TRUE(queue.insert(dsq_user(1))) << "taken users can be queued again";

  ASSERT_TRUE(queue.insert(dsq_user(2)));
  queue.clear();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_TRUE(queue.take_all().empty());
  EXPECT_TRUE(queue.insert(dsq_user(2)));
}

TEST(DeviceSyncQueueTest, AClaimDequeuesItsUserWhenItGoesAndOnlyThen) {
  const auto queue = std::make_shared<DeviceSyncQueue>();
  ASSERT_TRUE(queue->insert(dsq_user(1)));
  ASSERT_TRUE(queue->insert(dsq_user(2)));
  std::optional<DeviceSyncClaim> held;
  {
    DeviceSyncClaim claim(queue, dsq_user(1));
    EXPECT_EQ(claim.user(), dsq_user(1));
    held.emplace(std::move(claim));
    // The moved-from claim goes here and must not dequeue anybody.
  }
  EXPECT_EQ(queue->size(), 2u);
  EXPECT_FALSE(queue->insert(dsq_user(1))) << "the claimed user is still being synchronised";
  held.reset();
  EXPECT_EQ(queue->size(), 1u);
  EXPECT_TRUE(queue->insert(dsq_user(1))) << "a later request queues the user again";
}

TEST(DeviceSyncQueueTest, ConcurrentRequestsForOneUserAddItOnce) {
  DeviceSyncQueue queue;
  std::atomic<int> added{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < 100; ++n) {
        if (queue.insert(dsq_user(n))) ++added;
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(added.load(), 100) << "exactly one request per user starts its sync";
  EXPECT_EQ(queue.size(), 100u);
}

}  // namespace
}  // namespace ferrule::client::test
