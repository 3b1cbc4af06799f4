// The <ib> handler through its entry point: each child kind, the order of
// the children and what malformed children do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"
#include "ferrule/src/handlers/ib/ib_handler.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"

namespace ferrule::handlers::ib {
namespace {

using namespace std::chrono_literals;
using ferrule::client::lifecycle::test::DebugLog;
using ferrule::client::lifecycle::test::LifecycleFixture;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::store::device::ServerClientExpiration;
using ferrule::handlers::test::EventRecorder;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

Node child(std::string tag, std::vector<std::pair<std::string, std::string>> attrs = {}) {
  Node node{ferrule::ferrobase::binary::CompactText(tag)};
  for (auto& [key, value] : attrs) {
    node.attrs.push_back(ferrule::ferrobase::binary::CompactText(key),
                         ferrule::ferrobase::binary::AttrValue(ferrule::ferrobase::binary::CompactText(value)));
  }
  return node;
}

Node routing(std::vector<std::uint8_t> bytes) { return NodeBuilder("routing_info").bytes(std::move(bytes)).build(); }

class IbHandlerTest : public LifecycleFixture {
 protected:
  void SetUp() override {
    LifecycleFixture::SetUp();
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    ASSERT_TRUE(client_->install_lifecycle_services(services_));
    set_build({2, 3000, 100});
  }
  void handle(std::vector<Node> children) {
    auto builder = NodeBuilder("ib");
    if (!children.empty()) builder = std::move(builder).children(std::move(children));
    auto done = start(handle_ib(client_, std::make_shared<const Node>(std::move(builder).build())));
    settle();
    ASSERT_TRUE(done->has_value());
    EXPECT_TRUE(**done);
  }
  void set_build(std::array<std::uint32_t, 3> version) {
    auto done = start(persistence_->modify_device(
        ferrule::ferrobase::store::device::SetAppVersion{version[0], version[1], version[2]}));
    settle();
  }
  void set_expiration(std::optional<ServerClientExpiration> held) {
    auto done = start(persistence_->modify_device(ferrule::ferrobase::store::device::SetServerClientExpiration{held}));
    settle();
  }
  [[nodiscard]] std::optional<ServerClientExpiration> expiration() const {
    return persistence_->device_snapshot()->server_client_expiration;
  }
  [[nodiscard]] std::int64_t now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
  }

  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
};

TEST_F(IbHandlerTest, EmptyIbIsHandledAtOnce) {
  handle({});
  EXPECT_EQ(events_->size(), 0u);
  EXPECT_TRUE(sink_->written.empty());
}

TEST_F(IbHandlerTest, DirtyChildPublishesAndStartsItsCleanTask) {
  DebugLog log("ferrule::handlers::ib");
  handle({child("dirty", {{"type", "account_sync"}, {"timestamp", "+1700000000"}})});
  const auto dirty = events_->all<ferrule::events::DirtyNotification>();
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0].type, "account_sync");
  EXPECT_EQ(dirty[0].timestamp, 1700000000);
  EXPECT_EQ(written_with_child("clean").size(), 1u);
  EXPECT_THAT(log.lines(),
              Contains("debug Received dirty state notification for type: 'account_sync'. Sending clean IQ."));
}

TEST_F(IbHandlerTest, MalformedDirtyChildrenAreLoggedAndSkipped) {
  DebugLog log("ferrule::handlers::ib");
  handle({child("dirty"), child("dirty", {{"type", "syncd_app_state"}, {"timestamp", "abc"}})});
  EXPECT_EQ(events_->size(), 0u);
  EXPECT_TRUE(written_with_child("clean").empty());
  EXPECT_THAT(log.lines(),
              ElementsAre("warning Dirty notification missing 'type' attribute",
                          "warning Invalid dirty notification: Failed to parse u64 from 'abc' for key 'timestamp': "
                          "invalid digit found in string"));
}

TEST_F(IbHandlerTest, OnlyTheFirstRoutingInfoCounts) {
  handle({NodeBuilder("edge_routing").children({routing({}), routing({1, 2, 3})}).build()});
  EXPECT_FALSE(persistence_->device_snapshot()->edge_routing_info) << "the first one is empty: nothing is stored";

  DebugLog log("ferrule::handlers::ib");
  handle({NodeBuilder("edge_routing").children({child("other"), routing({4, 5}), routing({6})}).build()});
  ASSERT_TRUE(persistence_->device_snapshot()->edge_routing_info);
  EXPECT_EQ(*persistence_->device_snapshot()->edge_routing_info, (std::vector<std::uint8_t>{4, 5}));
  EXPECT_THAT(log.lines(), Contains("debug Received edge routing info (2 bytes), storing for reconnection"));
}

TEST_F(IbHandlerTest, OfflinePreviewPublishesItsCountsAndArmsTheResumeOnlyWhenPositive) {
  DebugLog log("Client/OfflineSync");
  handle({child("offline_preview", {{"count", "0"}, {"message", "3"}})});
  EXPECT_TRUE(written_with_child("offline_batch").empty()) << "nothing to resume";
  handle({child("offline_preview")});
  handle({child("offline_preview", {{"count", "12"},
                                    {"appdata", "1"},
                                    {"message", "2"},
                                    {"notification", "3"},
                                    {"receipt", "4"},
                                    {"call", "5"},
                                    {"status", "6"}})});
  const auto previews = events_->all<ferrule::events::OfflineSyncPreview>();
  ASSERT_EQ(previews.size(), 3u);
  EXPECT_EQ(previews[0].messages, 3u);
  const ferrule::events::OfflineSyncPreview none{};
  EXPECT_EQ(previews[1].total + previews[1].messages + previews[1].statuses + previews[1].notifications +
                previews[1].receipts + previews[1].calls + previews[1].app_data_changes,
            none.total) << "no attributes: all seven counters are 0";
  EXPECT_EQ(previews[2].total, 12u);
  EXPECT_EQ(previews[2].app_data_changes, 1u);
  EXPECT_EQ(previews[2].messages, 2u);
  EXPECT_EQ(previews[2].notifications, 3u);
  EXPECT_EQ(previews[2].receipts, 4u);
  EXPECT_EQ(previews[2].calls, 5u);
  EXPECT_EQ(previews[2].statuses, 6u);
  EXPECT_EQ(written_with_child("offline_batch").size(), 1u);
  EXPECT_THAT(log.lines(), Contains("debug Offline preview: 12 total (2 messages, 6 statuses, 3 notifications, 4 "
                                    "receipts, 5 calls, 1 app data changes)"));
}

TEST_F(IbHandlerTest, OfflineEndCompletesTheSyncThenFlushesDeviceSyncQueue) {
  DebugLog log("Client/OfflineSync");
  ASSERT_TRUE(client_->device_sync_queue().insert(*Jid::parse("1@u.zaravuzu.net")));
  handle({child("offline", {{"count", "5"}}), child("offline_preview", {{"count", "9"}})});
  EXPECT_TRUE(client_->offline_sync_done().load());
  const auto completed = events_->all<ferrule::events::OfflineSyncCompleted>();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].count, 5u);
  EXPECT_THAT(log.lines(), Contains("debug Offline sync completed, received 5 items"));
  EXPECT_EQ(events_->all<ferrule::events::OfflineSyncPreview>().size(), 1u) << "the next child is handled after it";
  EXPECT_TRUE(services_->calls.empty());
  advance(2s);
  EXPECT_EQ(services_->count("fetch 1"), 1);
  EXPECT_EQ(client_->device_sync_queue().size(), 0u);

  handle({child("offline", {{"count", "x"}})});
  EXPECT_EQ(events_->all<ferrule::events::OfflineSyncCompleted>().size(), 1u) << "completed once per connection";
}

TEST_F(IbHandlerTest, UnhandledChildrenAreWarnedByTagAndPriorityOfflineCompleteIsSilent) {
  DebugLog log("ferrule::handlers::ib");
  handle({child("tos"), child("recovery_nonce"), child("unknown"), child("brand_new"),
          child("priority_offline_complete"), child("thread_metadata")});
  EXPECT_THAT(log.lines(), ElementsAre("warning Unhandled ib child: <tos>", "warning Unhandled ib child: <recovery_nonce>",
                                       "warning Unhandled ib child: <unknown>", "warning Unhandled ib child: <brand_new>",
                                       "debug Received thread metadata, ignoring for now."));
}

TEST_F(IbHandlerTest, UnusableExpirationTimesLeaveTheDeadline) {
  const ServerClientExpiration held{now_seconds() + 1'000'000, {2, 3000, 100}};
  set_expiration(held);
  DebugLog log("Client/Ib");
  handle({child("client_expiration", {{"t", "-5"}}), child("client_expiration", {{"t", "soon"}}),
          child("client_expiration", {{"t", "99999999999999999999"}})});
  EXPECT_EQ(expiration(), held);
  EXPECT_THAT(log.lines(), ElementsAre("warning client_expiration carried an unusable t=-5; ignoring",
                                       "warning client_expiration carried an unusable t=soon; ignoring",
                                       "warning client_expiration carried an unusable t=99999999999999999999; ignoring"));
  EXPECT_TRUE(events_->all<ferrule::events::ClientExpiration>().empty());
}

TEST_F(IbHandlerTest, NewDeadlineIsNeverSetLessThanThreeDaysAhead) {
  DebugLog log("Client/Ib");
  const auto now = now_seconds();
  handle({child("client_expiration", {{"t", std::to_string(now + 60)}})});
  const ServerClientExpiration expected{now + 259'200, {2, 3000, 100}};
  EXPECT_EQ(expiration(), expected);
  EXPECT_THAT(log.lines(), ElementsAre("info server set the client expiration deadline to " +
                                       std::to_string(now + 259'200) + " for build (2, 3000, 100)"));
  const auto published = events_->all<ferrule::events::ClientExpiration>();
  ASSERT_EQ(published.size(), 1u);
  ASSERT_TRUE(published[0].deadline);
  EXPECT_EQ(published[0].deadline->expires_at, now + 259'200);

  handle({child("client_expiration", {{"t", std::to_string(now + 400'000)}})});
  EXPECT_EQ(expiration(), expected) << "a later deadline for the same build is ignored";
  EXPECT_THAT(log.lines(), Contains(StartsWith("debug client_expiration t=")));

  handle({child("client_expiration", {{"t", std::to_string(now + 300'000)}})});
  EXPECT_EQ(expiration(), expected) << "so is a later one than held";

  handle({child("client_expiration", {{"t", std::to_string(now + 260'000)}})});
  EXPECT_EQ(expiration(), expected) << "260000 s is later than the held deadline too";
}

TEST_F(IbHandlerTest, SoonerDeadlineReplacesTheHeldOne) {
  const auto now = now_seconds();
  set_expiration(ServerClientExpiration{now + 900'000, {2, 3000, 100}});
  handle({child("client_expiration", {{"t", std::to_string(now + 500'000)}})});
  EXPECT_EQ(expiration(), (ServerClientExpiration{now + 500'000, {2, 3000, 100}}));
}

TEST_F(IbHandlerTest, WithdrawalClearsTheDeadlineAndPublishesOnlyForTheCurrentBuild) {
  set_expiration(ServerClientExpiration{now_seconds() + 900'000, {2, 3000, 99}});
  DebugLog log("Client/Ib");
  handle({child("client_expiration")});
  EXPECT_EQ(expiration(), std::nullopt) << "a deadline of another build is cleared";
  EXPECT_THAT(log.lines(), IsEmpty()) << "silently";
  EXPECT_TRUE(events_->all<ferrule::events::ClientExpiration>().empty());

  handle({child("client_expiration")});
  EXPECT_TRUE(events_->all<ferrule::events::ClientExpiration>().empty()) << "nothing stored: nothing to withdraw";

  set_expiration(ServerClientExpiration{now_seconds() + 900'000, {2, 3000, 100}});
  handle({child("client_expiration")});
  EXPECT_EQ(expiration(), std::nullopt);
  EXPECT_THAT(log.lines(), ElementsAre("info server withdrew the client expiration deadline"));
  const auto published = events_->all<ferrule::events::ClientExpiration>();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].deadline, std::nullopt);
}

TEST_F(IbHandlerTest, DeadlineOfAnOlderBuildDoesNotCount) {
  const auto now = now_seconds();
  set_expiration(ServerClientExpiration{now + 300'000, {2, 3000, 99}});
  handle({child("client_expiration", {{"t", std::to_string(now + 800'000)}})});
  EXPECT_EQ(expiration(), (ServerClientExpiration{now + 800'000, {2, 3000, 100}}));
}

}  // namespace
}  // namespace ferrule::handlers::ib
