// The client's small registries: the abortable participant-hash repairs,
// the bounded call-identity tracker, the shared form of a failed refresh and
// the calls-in-progress table.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/src/client/registries/call_identity_tracker.h"
#include "ferrule/src/client/registries/call_table.h"
#include "ferrule/src/client/registries/phash_repairs.h"
#include "ferrule/src/client/registries/shared_refresh_failure.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/request/iq_response_error.h"

namespace ferrule::client::registries::test {
namespace {

using ferrule::client::test::ClientFixture;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;
using ferrule::request::IqError;
using ferrule::request::IqResponseError;
using ferrule::request::ServerErrorCode;

/// `task` as one with a value, so the fixture can record its end.
Task<bool> run_to_end(Task<void> task) {
  co_await std::move(task);
  co_return true;
}

class PhashRepairsTest : public ClientFixture {
 protected:
  RepairKey key(std::string id, std::uint64_t generation = 7) {
    return RepairKey{*Jid::parse("g1@g.zaravuzu.net"), generation, std::move(id)};
  }
  /// A repair body that waits for `gate` and then records that it finished.
  Task<void> body(std::shared_ptr<ferrule::ferrobase::runtime::Event> gate, std::string name) {
    // A repair stops at the wait an abort cancels.
    const auto outcome = co_await gate->wait();
    if (outcome == ferrule::ferrobase::support::WaitOutcome::Cancelled) co_return;
    finished_.push_back(std::move(name));
  }
  std::shared_ptr<PhashRepairs> repairs_ = std::make_shared<PhashRepairs>(io_.get_executor());
  std::shared_ptr<ferrule::ferrobase::runtime::Event> gate_ =
      std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  std::vector<std::string> finished_;
};

TEST_F(PhashRepairsTest, RaisedRepairEndsAtItsNextWakeUpAndKeepsItsEntry) {
  const auto cell = repairs_->replace(key("m1"));
  auto done = start(run_to_end(run_phash_repair(repairs_, key("m1"), cell, body(gate_, "first"))));
  settle();
  EXPECT_FALSE(done->has_value()) << "waiting on the network";
  cell->raise();
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(finished_.empty()) << "stopped where it waited";
  EXPECT_EQ(repairs_->find(key("m1")), cell) << "a raised entry stays: the key is given up on";
  const auto late = repairs_->replace(key("m1"));
  EXPECT_TRUE(late->raised()) << "a repair for a given-up key starts aborted";
}

TEST_F(PhashRepairsTest, FinishedRepairClearsOnlyItsOwnEntry) {
  const auto first = repairs_->replace(key("m1"));
  gate_->fire();
  auto done = start(run_to_end(run_phash_repair(repairs_, key("m1"), first, body(gate_, "first"))));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_THAT(finished_, ::testing::ElementsAre("first"));
  EXPECT_EQ(repairs_->size(), 0u);

  const auto older = repairs_->replace(key("m2"));
  const auto newer = repairs_->replace(key("m2"));
  EXPECT_TRUE(older->raised()) << "the newer repair aborts the older";
  repairs_->finish(key("m2"), older);
  EXPECT_EQ(repairs_->find(key("m2")), newer) << "the older repair's end leaves the newer entry";
}

TEST_F(PhashRepairsTest, WatchRegistersOncePerKey) {
  EXPECT_NE(repairs_->raise_or_insert(key("m1")), nullptr);
  EXPECT_EQ(repairs_->raise_or_insert(key("m1")), nullptr) << "one watch only";
  EXPECT_NE(repairs_->raise_or_insert(key("m1", 8)), nullptr) << "a new connection generation, a new key";
  const auto repair = repairs_->replace(key("m3"));
  const auto watch = repairs_->raise_or_insert(key("m3"));
  EXPECT_EQ(watch, repair);
  EXPECT_TRUE(repair->raised()) << "the watch aborts the repair holding the key";
}

TEST(CallIdentityTrackerTest, FullTrackerFallsBackToHashesThenSaturates) {
  CallIdentityTracker tracker({1, 2});
  for (int i = 0; i < 32; ++i) tracker.insert("call-" + std::to_string(i));
  EXPECT_EQ(tracker.entry_count(), 32u);
  EXPECT_EQ(tracker.item_count(), 32u);
  tracker.insert("call-32");
  EXPECT_EQ(tracker.entry_count(), 32u) << "the 33rd is kept as a hash";
  EXPECT_EQ(tracker.hash_count(), 1u);
  EXPECT_TRUE(tracker.contains("call-32"));
  EXPECT_FALSE(tracker.contains("never-seen"));
  for (int i = 33; i < 64; ++i) tracker.insert("call-" + std::to_string(i));
  EXPECT_EQ(tracker.hash_count(), 32u);
  EXPECT_FALSE(tracker.saturated());
  tracker.insert("call-64");
  EXPECT_TRUE(tracker.saturated());
  EXPECT_TRUE(tracker.contains("never-seen")) << "a saturated tracker knows every identity";
}

TEST(CallIdentityTrackerTest, RetainingAHashOnlyIdentityKeepsThatHash) {
  CallIdentityTracker tracker({3, 4});
  for (int i = 0; i < 33; ++i) tracker.insert("call-" + std::to_string(i));
  ASSERT_EQ(tracker.hash_count(), 1u);
  tracker.retain_only("call-32");
  EXPECT_EQ(tracker.entry_count(), 0u);
  EXPECT_EQ(tracker.hash_count(), 1u);
  EXPECT_TRUE(tracker.contains("call-32"));
  EXPECT_FALSE(tracker.contains("call-0"));
  EXPECT_EQ(tracker.current(), "call-32");
}

TEST(CallIdentityTrackerTest, HeapEstimateBoundsWhatIsBuffered) {
  CallIdentityTracker tracker({5, 6});
  tracker.insert("call-a");
  EXPECT_TRUE(tracker.buffer("call-a", {std::make_shared<int>(1), 1000}));
  EXPECT_FALSE(tracker.buffer("call-a", {std::make_shared<int>(2), CallIdentityTracker::kMaxHeapBytes}))
      << "past the heap bound";
  EXPECT_FALSE(tracker.buffer("unknown", {std::make_shared<int>(3), 1})) << "only registered identities buffer";
  EXPECT_TRUE(tracker.contains("call-a"));
  tracker.insert("call-a");
  EXPECT_EQ(tracker.item_count(), 1u) << "inserting again drops the buffered items";
}

TEST(SharedRefreshFailureTest, RoundTripsEachKind) {
  const auto not_connected = SharedRefreshFailure::from_error(IqError::not_connected());
  EXPECT_EQ(not_connected.kind(), SharedRefreshFailure::Kind::Transient);
  EXPECT_EQ(not_connected.to_error().kind(), IqError::Kind::NotConnected);

  EXPECT_EQ(SharedRefreshFailure::from_error(IqError::timeout()).to_error().kind(), IqError::Kind::Timeout);
  EXPECT_EQ(SharedRefreshFailure::from_error(IqError::unclassified(IqResponseError::timeout())).kind(),
            SharedRefreshFailure::Kind::Timeout);

  const ServerErrorCode server{.code = 429, .text = "rate-overlimit"};
  const auto shared = SharedRefreshFailure::from_error(IqError::server_error(server, nullptr));
  EXPECT_EQ(shared.kind(), SharedRefreshFailure::Kind::Server);
  const auto rebuilt = shared.to_error();
  ASSERT_NE(rebuilt.server_error(), nullptr);
  EXPECT_EQ(*rebuilt.server_error(), server);

  const auto encode = IqError::encode_error(GeneralError::msg("bad node"));
  const auto other = SharedRefreshFailure::from_error(encode);
  EXPECT_EQ(other.kind(), SharedRefreshFailure::Kind::Other);
  const auto rebuilt_other = other.to_error();
  EXPECT_EQ(rebuilt_other.kind(), IqError::Kind::ParseError);
  ASSERT_NE(rebuilt_other.general_error(), nullptr);
  EXPECT_EQ(rebuilt_other.general_error()->message(),
            "media_conn refresh failed on a shared attempt: " + encode.message());
}

TEST(CallTableTest, RemovingACallClearsItsFlagAndMissingIdsAreIgnored) {
  CallTable table;
  auto cell = std::make_shared<CallCell>();
  table.insert("c1", cell);
  table.remove("nope");
  EXPECT_TRUE(cell->live.load());
  table.remove("c1");
  EXPECT_FALSE(cell->live.load());
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace ferrule::client::registries::test
