// The <ib> handler's tasks on an in-memory connection under virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"
#include "ferrule/src/handlers/ib/dirty_bit_task.h"
#include "ferrule/src/handlers/ib/edge_routing.h"
#include "ferrule/src/handlers/ib/pending_device_sync.h"

namespace ferrule::handlers::ib {
namespace {

using namespace std::chrono_literals;
using ferrule::client::lifecycle::test::DebugLog;
using ferrule::client::lifecycle::test::LifecycleFixture;
using ferrule::client::lifecycle::unavailable;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

std::string attr(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  return value ? value->str() : std::string("<none>");
}

TEST(DirtyTypeTest, WireNamesAndBehaviour) {
  struct Case {
    const char* text;
    DirtyType::Kind kind;
    bool waits;
    bool resyncs;
  };
  const std::vector<Case> cases = {
      {"account_sync", DirtyType::Kind::AccountSync, false, false},
      {"groups", DirtyType::Kind::Groups, true, false},
      {"syncd_app_state", DirtyType::Kind::SyncdAppState, false, true},
      {"newsletter_metadata", DirtyType::Kind::NewsletterMetadata, true, false},
      {"brand_new_kind", DirtyType::Kind::Other, false, false},
  };
  for (const auto& test : cases) {
    const auto type = DirtyType::parse(test.text);
    EXPECT_EQ(type.kind(), test.kind) << test.text;
    EXPECT_EQ(type.wire_name(), test.text) << "an unknown kind is cleaned with its own text";
    EXPECT_EQ(type.waits_for_offline(), test.waits) << test.text;
    EXPECT_EQ(type.resyncs_app_state(), test.resyncs) << test.text;
  }
}

TEST(DirtyTypeTest, CleanRequestCarriesOneCleanPerEntry) {
  const auto query = build_clean_iq("id-1", {{DirtyType::parse("groups"), 1700000000}, {DirtyType::parse("odd"), {}}});
  EXPECT_EQ(query.namespace_, "urn:xmpp:zaravuzu:dirty");
  EXPECT_EQ(query.type, ferrule::ferrobase::iq::IqType::Set);
  EXPECT_EQ(query.to, ferrule::ferrobase::iq::server_jid());
  EXPECT_EQ(query.id, "id-1");
  const auto& cleans = std::get<std::vector<Node>>(*query.content);
  ASSERT_EQ(cleans.size(), 2u);
  EXPECT_EQ(cleans[0].tag, "clean");
  EXPECT_EQ(attr(cleans[0], "type"), "groups");
  EXPECT_EQ(attr(cleans[0], "timestamp"), "1700000000");
  EXPECT_EQ(attr(cleans[1], "type"), "odd");
  EXPECT_EQ(attr(cleans[1], "timestamp"), "<none>");
}

class IbTasksTest : public LifecycleFixture {
 protected:
  std::shared_ptr<bool> dirty(std::string type, std::optional<std::uint64_t> timestamp = {}) {
    auto done = start(dirty_bit_task(client_, services_,
                                     DirtyBitJob{{DirtyType::parse(type), timestamp}, client_->connection_generation(), {}}));
    settle();
    return done;
  }
  std::vector<Node> cleans() const {
    std::vector<Node> found;
    for (const auto& node : sink_->written) {
      if (attr(node, "xmlns") == "urn:xmpp:zaravuzu:dirty") found.push_back(node);
    }
    return found;
  }
};

TEST_F(IbTasksTest, AppStateDirtCleansThenResyncsAllFiveCollections) {
  DebugLog log("ferrule::handlers::ib");
  auto done = dirty("syncd_app_state", 42);
  const auto written = cleans();
  ASSERT_EQ(written.size(), 1u);
  const auto& clean = written[0].children()->front();
  EXPECT_EQ(attr(clean, "type"), "syncd_app_state");
  EXPECT_EQ(attr(clean, "timestamp"), "42");
  EXPECT_THAT(services_->calls, IsEmpty()) << "the re-sync waits for the clean answer";
  ASSERT_TRUE(answer("clean"));
  ASSERT_TRUE(*done);
  EXPECT_THAT(services_->calls,
              ElementsAre("sync critical_block, critical_unblock_low, regular_low, regular_high, regular", "outcome"));
  EXPECT_THAT(log.lines(), Contains("info syncd_app_state dirty -- re-syncing all app state collections"));
}

TEST_F(IbTasksTest, AccountSyncOnlyCleansAndAFailedCleanIsWarned) {
  DebugLog log("ferrule::handlers::ib");
  auto done = dirty("account_sync");
  ASSERT_TRUE(answer("clean", "error"));
  ASSERT_TRUE(*done);
  EXPECT_THAT(services_->calls, IsEmpty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warning Failed to send clean dirty bits IQ: ServerError")) << lines[0];
}

TEST_F(IbTasksTest, GroupsDirtWaitsForTheOfflineDeliveryAndARetiredConnectionCancelsIt) {
  services_->offline_gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  DebugLog log("Client/AppState");
  auto done = dirty("groups");
  EXPECT_THAT(services_->calls, ElementsAre("offline wait"));
  EXPECT_TRUE(cleans().empty()) << "nothing is cleaned before the offline delivery ends";
  (void)client_->advance_generation();  // a reconnect during the wait
  services_->offline_gate->fire();
  settle();
  ASSERT_TRUE(*done);
  EXPECT_TRUE(cleans().empty());
  EXPECT_THAT(log.lines(), ElementsAre("debug Dirty-bit task cancelled after the offline wait: Retired"));
}

TEST_F(IbTasksTest, ReconnectDuringTheCleanRebindsTheResyncToTheNewConnection) {
  DebugLog log("Client/AppState");
  auto done = dirty("syncd_app_state");
  const auto newer = client_->advance_generation();
  ASSERT_TRUE(answer("clean"));
  ASSERT_TRUE(*done);
  EXPECT_THAT(log.lines(), Contains("debug Dirty-bit resync rebinding after the clean IQ"));
  ASSERT_EQ(services_->sync_options.size(), 1u);
  EXPECT_EQ(services_->sync_options[0].generation, newer);
}

TEST_F(IbTasksTest, StoppedClientDropsTheResyncOutcomeSilently) {
  services_->sync_gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  auto done = dirty("syncd_app_state");
  ASSERT_TRUE(answer("clean"));
  client_->disconnect();  // the client is being stopped while the sync runs
  services_->sync_gate->fire();
  settle();
  ASSERT_TRUE(*done);
  EXPECT_THAT(services_->calls, Not(Contains("outcome")));
}

TEST_F(IbTasksTest, DeviceSyncFlushRunsAfterTwoSecondsAndReenqueuesOnFailure) {
  auto pending = std::make_shared<DeviceSyncQueue>();
  for (const auto* user : {"1@u.zaravuzu.net", "2@u.zaravuzu.net", "3@u.zaravuzu.net"}) {
    ASSERT_TRUE(pending->insert(*Jid::parse(user)));
  }
  services_->fetched = std::unexpected(unavailable("device list fetch"));
  DebugLog log("ferrule::usync");
  auto done = start(pending_device_sync_flush(client_, services_, pending, client_->connection_stop_signal()));
  settle();
  advance(2s - 1ms);
  EXPECT_TRUE(services_->calls.empty());
  advance(1ms);
  ASSERT_TRUE(*done);
  EXPECT_EQ(services_->count("fetch 3"), 1);
  EXPECT_EQ(services_->count("invalidate 1@u.zaravuzu.net"), 0) << "the stored lists stay until an answer replaces them";
  EXPECT_EQ(pending->size(), 3u) << "the users are pending again";
  EXPECT_THAT(log.lines(), Contains("warning Pending device sync failed, re-enqueueing 3 users: device list fetch is not "
                                    "available in this client"));

  services_->fetched = 5;
  services_->calls.clear();
  auto again = start(pending_device_sync_flush(client_, services_, pending, nullptr));
  settle();
  advance(2s);
  ASSERT_TRUE(*again);
  EXPECT_EQ(pending->size(), 0u);
  EXPECT_THAT(log.lines(), Contains("debug Pending device sync completed: 5 devices across 3 users"));
}

TEST_F(IbTasksTest, DeviceSyncRequestsQueueOnceAndSyncAtOnceOutsideTheOfflineBacklog) {
  DebugLog log("ferrule::usync");
  const auto first = *Jid::parse("1@u.zaravuzu.net");
  const auto second = *Jid::parse("2@u.zaravuzu.net");
  queue_device_sync(client_, services_, first, /*offline=*/true);
  settle();
  EXPECT_TRUE(services_->calls.empty()) << "queued for the flush after the backlog";
  EXPECT_EQ(client_->device_sync_queue().size(), 1u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("debug Queueing ")) << log.lines()[0];
  EXPECT_TRUE(log.lines()[0].ends_with(" for pending device sync (offline)"));

  queue_device_sync(client_, services_, first, /*offline=*/false);
  settle();
  EXPECT_TRUE(services_->calls.empty()) << "a queued user is not synchronised twice";
  EXPECT_EQ(log.lines().size(), 1u);

  services_->fetched = std::unexpected(unavailable("device list fetch"));
  queue_device_sync(client_, services_, second, /*offline=*/false);
  EXPECT_EQ(client_->device_sync_queue().size(), 2u) << "queued while its sync runs";
  settle();
  EXPECT_THAT(services_->calls, ElementsAre("fetch 1")) << "synchronised without dropping the stored list first";
  EXPECT_EQ(client_->device_sync_queue().size(), 1u) << "the ended sync gave its user up, failed or not";
  EXPECT_EQ(client_->device_sync_queue().take_all(), std::vector<Jid>{first});
  EXPECT_THAT(log.lines(), Contains(::testing::StartsWith("debug Triggering immediate device sync for ")));
  EXPECT_THAT(log.lines(), Contains(::testing::StartsWith("warning Immediate device sync failed for ")));
}

TEST_F(IbTasksTest, DeviceSyncFlushOfATornDownConnectionTouchesNothing) {
  auto pending = std::make_shared<DeviceSyncQueue>();
  ASSERT_TRUE(pending->insert(*Jid::parse("1@u.zaravuzu.net")));
  auto done = start(pending_device_sync_flush(client_, services_, pending, client_->connection_stop_signal()));
  settle();
  client_->connection_ended();
  settle();
  ASSERT_TRUE(*done);
  EXPECT_EQ(pending->size(), 1u);
  EXPECT_TRUE(services_->calls.empty());

  // An empty set ends without a word.
  auto empty = std::make_shared<DeviceSyncQueue>();
  DebugLog log("ferrule::usync");
  auto flushed = start(pending_device_sync_flush(client_, services_, empty, nullptr));
  settle();
  advance(2s);
  ASSERT_TRUE(*flushed);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(IbTasksTest, EdgeRoutingBytesAreStoredUpToTheirLimit) {
  auto stored = start(store_edge_routing_info(client_, std::vector<std::uint8_t>(kMaxEdgeRoutingBytes, 7)));
  settle();
  ASSERT_TRUE(stored->has_value() && stored->value());
  EXPECT_EQ(persistence_->device_snapshot()->edge_routing_info->size(), kMaxEdgeRoutingBytes);
  EXPECT_TRUE(persistence_->is_dirty()) << "left to the background saver";

  DebugLog log("ferrule::handlers::ib");
  auto refused = start(store_edge_routing_info(client_, std::vector<std::uint8_t>(kMaxEdgeRoutingBytes + 1, 9)));
  settle();
  ASSERT_TRUE(refused->has_value());
  EXPECT_FALSE(refused->value());
  EXPECT_EQ(persistence_->device_snapshot()->edge_routing_info->front(), 7) << "the stored value stays";
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace ferrule::handlers::ib
