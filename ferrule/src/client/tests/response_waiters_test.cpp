// Tests of the response waiter table and its guard.
#include <atomic>
#include <limits>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/src/client/response_waiters.h"
#include "testkit/support/run_task.h"

namespace ferrule::client {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::runtime::make_one_shot;

class ResponseWaitersTest : public ::testing::Test {
 protected:
  ResponseWaiter response_waiter() {
    auto [sender, receiver] = make_one_shot<NodePtr>(io_.get_executor());
    return ResponseWaiter::response(std::move(sender));
  }

  asio::io_context io_;
  std::shared_ptr<std::atomic<std::uint64_t>> streaming_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  ResponseWaiters waiters_{streaming_};
};

TEST_F(ResponseWaitersTest, TryInsertOnATakenIdReturnsZeroAndKeepsTheFirstRegistration) {
  const auto first = waiters_.try_insert("a-1", response_waiter());
  ASSERT_NE(first, 0u);
  int second_checks = 0;
  EXPECT_EQ(waiters_.try_insert("a-1", ResponseWaiter::phash_check([&](NodePtr) { ++second_checks; })), 0u);
  EXPECT_EQ(waiters_.sequence_of("a-1"), first);
  const auto kept = waiters_.remove("a-1");
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(std::holds_alternative<ResponseWaiter::Response>(kept->kind)) << "the first waiter stays";
  EXPECT_EQ(second_checks, 0);
}

TEST_F(ResponseWaitersTest, SequenceNumbersGrowAndSkipZeroWhenTheyWrap) {
  ResponseWaiters near_end(streaming_, std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(near_end.try_insert("x", response_waiter()), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(near_end.try_insert("y", response_waiter()), 1u) << "after the largest value comes 1, never 0";
  EXPECT_EQ(near_end.try_insert("z", response_waiter()), 2u);
}

TEST_F(ResponseWaitersTest, InsertReplacesAStreamingEntryAndLowersTheCount) {
  EXPECT_EQ(waiters_.try_insert("s", ResponseWaiter::streaming([](StreamedIqPayload, bool) {})), 1u);
  EXPECT_EQ(streaming_->load(), 1u);
  const auto replaced = waiters_.insert("s", ResponseWaiter::phash_check([](NodePtr) {}));
  ASSERT_TRUE(replaced.has_value());
  EXPECT_TRUE(replaced->is_streaming());
  EXPECT_EQ(streaming_->load(), 0u);
  EXPECT_EQ(waiters_.size(), 1u);
  EXPECT_FALSE(waiters_.insert("fresh", response_waiter()).has_value());
}

TEST_F(ResponseWaitersTest, RemoveStreamingTakesOnlyStreamingEntries) {
  ASSERT_NE(waiters_.try_insert("r", response_waiter()), 0u);
  EXPECT_FALSE(waiters_.remove_streaming("r").has_value());
  EXPECT_TRUE(waiters_.contains("r")) << "a response entry stays";
  EXPECT_FALSE(waiters_.remove_streaming("missing").has_value());
  ASSERT_NE(waiters_.try_insert("s", ResponseWaiter::streaming([](StreamedIqPayload, bool) {})), 0u);
  EXPECT_TRUE(waiters_.remove_streaming("s").has_value());
  EXPECT_FALSE(waiters_.contains("s"));
  EXPECT_EQ(streaming_->load(), 0u);
}

TEST_F(ResponseWaitersTest, RemoveOfAnUnknownIdReturnsNothing) { EXPECT_FALSE(waiters_.remove("nobody").has_value()); }

TEST_F(ResponseWaitersTest, PhashChecksLiveThroughOneSweepAndGoInTheSecond) {
  ASSERT_NE(waiters_.try_insert("p", ResponseWaiter::phash_check([](NodePtr) {})), 0u);
  ASSERT_NE(waiters_.try_insert("r", response_waiter()), 0u);
  ASSERT_NE(waiters_.try_insert("s", ResponseWaiter::streaming([](StreamedIqPayload, bool) {})), 0u);
  EXPECT_EQ(waiters_.sweep_phash_checks(), 0u);
  EXPECT_TRUE(waiters_.contains("p"));
  // Registered during generation 1: survives the next sweep.
  ASSERT_NE(waiters_.try_insert("q", ResponseWaiter::phash_check([](NodePtr) {})), 0u);
  EXPECT_EQ(waiters_.sweep_phash_checks(), 1u);
  EXPECT_FALSE(waiters_.contains("p"));
  EXPECT_TRUE(waiters_.contains("q"));
  EXPECT_EQ(waiters_.sweep_phash_checks(), 1u);
  EXPECT_FALSE(waiters_.contains("q"));
  EXPECT_TRUE(waiters_.contains("r") && waiters_.contains("s")) << "other kinds are never swept";
  EXPECT_EQ(waiters_.generation(), 3u);
}

TEST_F(ResponseWaitersTest, TakeAllEmptiesTheTableAndResetsTheStreamingCount) {
  ASSERT_NE(waiters_.try_insert("r", response_waiter()), 0u);
  ASSERT_NE(waiters_.try_insert("s", ResponseWaiter::streaming([](StreamedIqPayload, bool) {})), 0u);
  EXPECT_EQ(waiters_.take_all().size(), 2u);
  EXPECT_EQ(waiters_.size(), 0u);
  EXPECT_EQ(streaming_->load(), 0u);
}

TEST_F(ResponseWaitersTest, GuardRemovesOnlyItsOwnRegistration) {
  auto table = std::make_shared<WaiterTable>();
  std::uint64_t first = 0;
  {
    const std::lock_guard lock(table->mutex);
    first = table->waiters.try_insert("id-1", response_waiter());
  }
  auto guard = std::make_unique<WaiterGuard>(table, "id-1", first);
  // The reader took the entry and a newer request registered the same id.
  {
    const std::lock_guard lock(table->mutex);
    ASSERT_TRUE(table->waiters.remove("id-1").has_value());
    ASSERT_NE(table->waiters.try_insert("id-1", response_waiter()), 0u);
  }
  guard.reset();
  EXPECT_TRUE(table->waiters.contains("id-1")) << "a stale guard must not remove a newer registration";

  const auto current = *table->waiters.sequence_of("id-1");
  WaiterGuard own(table, "id-1", current);
  own.release();
  EXPECT_FALSE(table->waiters.contains("id-1"));
  own.release();  // a second release does nothing
}

TEST_F(ResponseWaitersTest, DroppedResponseWaiterClosesItsChannel) {
  auto [sender, receiver] = make_one_shot<NodePtr>(io_.get_executor());
  ASSERT_NE(waiters_.try_insert("c", ResponseWaiter::response(std::move(sender))), 0u);
  static_cast<void>(waiters_.remove("c"));
  // The wait ends at once (it would otherwise hit the safety limit) and
  // finds no value.
  EXPECT_EQ(testkit::support::run_task(io_, receiver.wait()), ferrule::ferrobase::runtime::WaitOutcome::Reached);
  EXPECT_FALSE(receiver.take().has_value());
}

}  // namespace
}  // namespace ferrule::client
