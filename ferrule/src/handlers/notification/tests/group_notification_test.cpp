// The group notification handler on a client with a real protocol store:
// one GroupUpdate per change and then one Notification, the cached metadata
// patched or invalidated, the own sender key rotated when a removed member
// holds it (whatever address form the rows and the change use) or when
// members are migrated, and the groups_dirty form.
#include "ferrule/src/handlers/notification/groups/group_notification.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/groups/group_notification.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/accessors/group_metadata.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/notification/notification_handler.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/sender_key_device_cache/client_caches.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::handlers::notification::groups {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::iq::groups::NotificationKind;
using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;
using ferrule::ferrobase::support::Task;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace sqlite_testing = ferrule::storages::sqlite_storage::testing;

constexpr const char* kGnGroup = "120363900@g.zaravuzu.net";

Jid gn_jid(std::string_view text) { return *Jid::parse(text); }

Node gn_participant(const char* jid, const char* phone_number = nullptr) {
  auto builder = NodeBuilder("participant").attr("jid", jid);
  if (phone_number != nullptr) builder = std::move(builder).attr("phone_number", phone_number);
  return std::move(builder).build();
}

Node gn_change(const char* tag, std::vector<Node> participants = {}) {
  auto builder = NodeBuilder(tag);
  if (!participants.empty()) builder = std::move(builder).children(std::move(participants));
  return std::move(builder).build();
}

std::shared_ptr<const Node> gn_notification(std::vector<Node> changes, const char* t = "1767225600",
                                            const char* from = kGnGroup) {
  auto builder = NodeBuilder("notification").attr("id", "n-1").attr("type", "w:gp2").attr("participant",
                                                                                           "5000@u.zaravuzu.net");
  if (from != nullptr) builder = std::move(builder).attr("from", from);
  if (t != nullptr) builder = std::move(builder).attr("t", t);
  if (!changes.empty()) builder = std::move(builder).children(std::move(changes));
  return std::make_shared<const Node>(std::move(builder).build());
}

class GroupNotificationTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    bus_->subscribe(events_, events_->interest()).detach();
    store_ = sqlite_testing::open_store(io_, sqlite_testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
    auto opened = wait(ferrule::store::persistence_manager::PersistenceManager::open(store_, clock_shared_));
    ASSERT_TRUE(opened) << opened.error().message();
    client_ = Client::create({.runtime = runtime_,
                              .events = bus_,
                              .persistence = *opened,
                              .store = store_,
                              .signal_cache = ferrule::ferrobase::store::SignalCache::create()});
    auto caches = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
    ferrule::sender_key_device_cache::install_sender_key_caches(*caches, {});
    caches_ = caches;
    ASSERT_TRUE(client_->install_caches(caches));
    ClientFixture::SetUp();
  }
  void TearDown() override {
    ClientFixture::TearDown();
    // The store's worker threads end with it, before the next test opens
    // its own.
    if (auto* sqlite = dynamic_cast<ferrule::storages::sqlite_storage::sqlite_store::SqliteStore*>(store_.get())) {
      sqlite->close();
    }
  }


  void handle(std::shared_ptr<const Node> node) { wait(handle_group_notification(client_, std::move(node))); }

  void cache_group(std::vector<Jid> participants, std::vector<std::pair<std::string, Jid>> map = {}) {
    ferrule::cache::GroupCacheRecord record;
    record.participants = std::move(participants);
    record.lid_to_pn_map = std::move(map);
    record.addressing_mode = ferrule::cache::AddressingMode::Lid;
    wait(ferrule::client::accessors::store_group_metadata(
        client_, gn_jid(kGnGroup), std::make_shared<const ferrule::cache::GroupCacheRecord>(std::move(record))));
  }
  std::shared_ptr<const ferrule::cache::GroupCacheRecord> cached_group() {
    return wait(ferrule::client::accessors::group_cache(*client_)->get(gn_jid(kGnGroup)));
  }
  void hold_keys(std::vector<SenderKeyDeviceStatus> rows) {
    ASSERT_TRUE(wait(store_->set_sender_key_status(kGnGroup, std::move(rows))));
  }
  std::vector<SenderKeyDeviceStatus> key_rows() {
    auto rows = wait(store_->get_sender_key_devices(kGnGroup));
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<SenderKeyDeviceStatus>{};
  }
  void learn_pair(const char* lid, const char* pn) {
    ferrule::cache::LidPnEntry entry;
    entry.lid = std::make_shared<const std::string>(lid);
    entry.phone_number = std::make_shared<const std::string>(pn);
    const auto& pairs = *caches_->lid_pn;
    wait([](const ferrule::cache::LidPnCache& cache, ferrule::cache::LidPnEntry e) -> Task<void> {
      auto locking = cache.lock();
      auto held = co_await std::move(locking);
      auto inserting = ferrule::cache::lid_pn_cache::insert(cache, std::move(e));
      co_await std::move(inserting);
    }(pairs, std::move(entry)));
  }

  testkit::support::TempDir dir_;
  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_shared_{std::shared_ptr<void>(), &clock_};
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store_;
  std::shared_ptr<const ferrule::cache::ClientCaches> caches_;
};

TEST_F(GroupNotificationTest, EachChangeIsOneEventInOrderThenTheNotification) {
  handle(gn_notification({gn_change("promote", {gn_participant("2000@u.zaravuzu.net")}), gn_change("subject"),
                          gn_change("not_ephemeral")}));
  const auto updates = events_->all<ferrule::events::GroupUpdate>();
  ASSERT_EQ(updates.size(), 3u);
  const NotificationKind kinds[] = {NotificationKind::Promote, NotificationKind::Subject, NotificationKind::Ephemeral};
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(updates[i].action_index, i);
    ASSERT_TRUE(updates[i].action);
    EXPECT_TRUE(updates[i].action->kind == kinds[i]) << i;
    EXPECT_EQ(updates[i].group.to_string(), kGnGroup);
    EXPECT_EQ(updates[i].id, "n-1");
    EXPECT_EQ(updates[i].participant, gn_jid("5000@u.zaravuzu.net"));
    EXPECT_EQ(updates[i].timestamp.time_since_epoch(), std::chrono::milliseconds(1'767'225'600'000));
  }
  EXPECT_EQ(events_->all<ferrule::events::Notification>().size(), 1u);
  EXPECT_EQ(events_->size(), 4u) << "nothing else";
}

TEST_F(GroupNotificationTest, NoChangesPublishesOnlyTheNotificationAndAbsentTimeIsTheEpoch) {
  handle(gn_notification({}));
  EXPECT_TRUE(events_->all<ferrule::events::GroupUpdate>().empty());
  EXPECT_EQ(events_->all<ferrule::events::Notification>().size(), 1u);
  handle(gn_notification({gn_change("locked")}, /*t=*/nullptr));
  const auto updates = events_->all<ferrule::events::GroupUpdate>();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].timestamp.time_since_epoch().count(), 0);
}

TEST_F(GroupNotificationTest, ANotificationWithoutFromWarnsAndPublishesNothing) {
  testkit::support::LogCapture log("Client/Group");
  handle(gn_notification({gn_change("add", {gn_participant("2000@lid")})}, "1", /*from=*/nullptr));
  EXPECT_EQ(events_->size(), 0u);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_THAT(log.lines()[0], HasSubstr("w:gp2 notification missing 'from' attribute"));
}

TEST_F(GroupNotificationTest, AddAndRemovePatchTheCachedMetadataByUser) {
  cache_group({gn_jid("1000@lid"), gn_jid("2000@lid")}, {{"2000", gn_jid("502@u.zaravuzu.net")}});
  handle(gn_notification({gn_change("add", {gn_participant("3000@lid", "503@u.zaravuzu.net"),
                                           gn_participant("1000:2@lid")}),
                          gn_change("remove", {gn_participant("502@u.zaravuzu.net")})}));
  const auto group = cached_group();
  ASSERT_TRUE(group);
  EXPECT_THAT(group->participants, ElementsAre(gn_jid("1000@lid"), gn_jid("3000@lid")))
      << "the second device of 1000 is not a new member; 2000 went by its phone number";
  EXPECT_THAT(group->lid_to_pn_map, ElementsAre(std::pair<std::string, Jid>{"3000", gn_jid("503@u.zaravuzu.net")}));
  EXPECT_EQ(events_->all<ferrule::events::GroupUpdate>().size(), 2u);
}

TEST_F(GroupNotificationTest, AChangeToAnUncachedGroupInvalidatesItsMetadata) {
  ASSERT_TRUE(wait(store_->put_group_metadata(kGnGroup, {'{', '}'})));
  handle(gn_notification({gn_change("add", {gn_participant("3000@lid")})}));
  EXPECT_FALSE(cached_group()) << "no entry is made up";
  const auto snapshot = wait(store_->get_group_metadata(kGnGroup));
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(*snapshot) << "the stale snapshot is gone";
}

// The fault this guards against: keys tracked under one address form and a
// removal naming the other kept the removed member's key alive.
TEST_F(GroupNotificationTest, RemovalRotatesTheOwnKeyWhicheverFormTheRowsUse) {
  struct Case {
    const char* what;
    std::vector<SenderKeyDeviceStatus> rows;
    const char* removed;
    const char* removed_pn;
    bool pair_in_cache;
    bool pair_in_store;
    bool rotates;
  };
  const std::vector<Case> cases = {
      {"rows under the LID, the change names the phone number (pair cached)",
       {{"8200:1@lid", true}, {"8300@lid", true}}, "2000@u.zaravuzu.net", nullptr, true, false, true},
      {"rows under the phone number, the change names the LID (pair stored only)",
       {{"2000:4@u.zaravuzu.net", true}}, "8200@lid", nullptr, false, true, true},
      {"rows under the phone number, the change names the LID with its phone number",
       {{"2000@u.zaravuzu.net", true}}, "8200@lid", "2000@u.zaravuzu.net", false, false, true},
      {"the removed member holds no key", {{"8200@lid", false}, {"8300@lid", true}}, "2000@u.zaravuzu.net", nullptr,
       true, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(wait(store_->clear_sender_key_devices(kGnGroup)));
    hold_keys(c.rows);
    if (c.pair_in_cache) learn_pair("8200", "2000");
    if (c.pair_in_store) {
      ASSERT_TRUE(wait(store_->put_lid_mapping({.lid = "8200", .phone_number = "2000", .learning_source = "usync"})));
    }
    handle(gn_notification({gn_change("remove", {gn_participant(c.removed, c.removed_pn)})}));
    EXPECT_EQ(key_rows().empty(), c.rotates) << c.what;
  }
}

TEST_F(GroupNotificationTest, AMigrationDropsTheMetadataAndAlwaysRotates) {
  cache_group({gn_jid("1000@lid")});
  hold_keys({{"3000@u.zaravuzu.net", false}});
  handle(gn_notification({gn_change("modify", {gn_participant("1000@lid")})}));
  EXPECT_FALSE(cached_group());
  EXPECT_TRUE(key_rows().empty());
  EXPECT_EQ(events_->all<ferrule::events::GroupUpdate>().size(), 1u);
}

TEST_F(GroupNotificationTest, GroupsDirtyInvalidatesTheNamedGroupsAndPublishesOnlyTheNotification) {
  cache_group({gn_jid("1000@lid")});
  auto node = std::make_shared<const Node>(
      NodeBuilder("notification")
          .attr("type", "w:gp2")
          .attr("from", "g.zaravuzu.net")
          .children({NodeBuilder("groups_dirty")
                         .children({NodeBuilder("group").attr("jid", kGnGroup).build(),
                                    NodeBuilder("group").attr("jid", "not a jid@@").build()})
                         .build(),
                     gn_change("add", {gn_participant("3000@lid")})})
          .build());
  handle(node);
  drive_until([&] { return !cached_group(); });
  // The invalidation deletes the stored row after the cache entry: a write
  // of our own queues behind it, so when it is done the background task
  // has finished its store work and the context may go away.
  ASSERT_TRUE(wait(store_->delete_group_metadata(kGnGroup)));
  settle();
  EXPECT_FALSE(cached_group());
  EXPECT_TRUE(events_->all<ferrule::events::GroupUpdate>().empty());
  EXPECT_EQ(events_->all<ferrule::events::Notification>().size(), 1u);
}

TEST_F(GroupNotificationTest, TheNotificationHandlerRoutesByTypeAndAlwaysAnswersHandled) {
  NotificationHandler handler;
  EXPECT_EQ(handler.tag(), "notification");
  const auto group = wait(handler.handle(client_, gn_notification({gn_change("announcement")})));
  EXPECT_TRUE(group.recognised);
  EXPECT_EQ(events_->all<ferrule::events::GroupUpdate>().size(), 1u);
  const auto other = wait(handler.handle(
      client_, std::make_shared<const Node>(
                   NodeBuilder("notification").attr("type", "something_new").attr("from", kGnGroup).build())));
  EXPECT_TRUE(other.recognised) << "a type without a handler is still handled";
  const auto notifications = events_->all<ferrule::events::Notification>();
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(notifications[1].stanza->attr_str("type")->view(), "something_new");
}

TEST(GroupNotificationTime, SecondsBecomeMillisecondsUnlessTooLarge) {
  using Millis = std::chrono::sys_time<std::chrono::milliseconds>;
  const Millis now{std::chrono::milliseconds(42)};
  EXPECT_EQ(notification_time(0, now).time_since_epoch().count(), 0);
  EXPECT_EQ(notification_time(1'767'225'600, now).time_since_epoch().count(), 1'767'225'600'000);
  EXPECT_EQ(notification_time(std::numeric_limits<std::uint64_t>::max(), now), now);
}

}  // namespace
}  // namespace ferrule::handlers::notification::groups
