// End-to-end: group notifications pushed by the local test service to a
// live client over a real WebSocket connection: "add", "promote" and
// "remove" changes each published once, the cached group metadata patched,
// the own sender key of the group discarded durably when a removed member
// held it (also when the member's keys were tracked under its LID while the
// change names its phone number), and every notification acknowledged.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/groups/group_notification.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/accessors/group_metadata.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/live_client_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/notification/notification_handler.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/sender_key_device_cache/client_caches.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::handlers::notification::e2e {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::iq::groups::NotificationKind;
using ferrule::ferrobase::support::Task;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;
namespace sqlite_testing = ferrule::storages::sqlite_storage::testing;

constexpr const char* kE2eGroup = "120363777@g.zaravuzu.net";
/// The own sender key of the group, as the Signal store names it (own
/// phone number 15551230001, device 3).
constexpr const char* kOwnKeyName = "120363777@g.zaravuzu.net:15551230001:3@legacy.zaravuzu.net.0";

Jid e2e_jid(std::string_view text) { return *Jid::parse(text); }

Node e2e_change(std::string id, const char* tag, const char* participant) {
  return NodeBuilder("notification")
      .attr("id", std::move(id))
      .attr("type", "w:gp2")
      .attr("from", kE2eGroup)
      .attr("participant", "15551230009@u.zaravuzu.net")
      .attr("t", "1767225600")
      .children({NodeBuilder(tag).children({NodeBuilder("participant").attr("jid", participant).build()}).build()})
      .build();
}

class E2eGroupNotificationTest : public ferrule::client::test::LiveClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-group-notifications"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(stanzas::iq_result()));
    store_ = sqlite_testing::open_store(io_, sqlite_testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
    auto options = live_client_options();
    auto opened = run(ferrule::store::persistence_manager::PersistenceManager::open(store_, clock_shared_));
    ASSERT_TRUE(opened) << opened.error().message();
    run((*opened)->modify_device(ferrule::ferrobase::store::device::SetPn{e2e_jid("15551230001:3@u.zaravuzu.net")}));
    options.persistence = *opened;
    options.store = store_;
    options.events = bus_;
    options.signal_cache = ferrule::ferrobase::store::SignalCache::create();
    client_ = Client::create(std::move(options));
    auto caches = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
    ferrule::sender_key_device_cache::install_sender_key_caches(*caches, {});
    caches_ = caches;
    ASSERT_TRUE(client_->install_caches(caches));
    ASSERT_TRUE(install_notification_handler(*client_));
    bus_->subscribe(events_, events_->interest()).detach();
  }

  /// Pushes `notification` and waits until the client acknowledged it.
  void push_and_wait_ack(Node notification) {
    const std::string id = notification.attr_str("id")->str();
    ASSERT_TRUE(service_->push(Script().send(std::move(notification))));
    const auto ack = run(service_->journal().wait_for(Match::tag("ack").attr("id", id)));
    ASSERT_TRUE(ack) << ack.error().message();
    EXPECT_EQ(ack->stanza->attr_str("class")->view(), "notification");
  }

  void cache_group(std::vector<Jid> participants) {
    ferrule::cache::GroupCacheRecord record;
    record.participants = std::move(participants);
    record.addressing_mode = ferrule::cache::AddressingMode::Lid;
    run(ferrule::client::accessors::store_group_metadata(
        client_, e2e_jid(kE2eGroup), std::make_shared<const ferrule::cache::GroupCacheRecord>(std::move(record))));
  }
  std::shared_ptr<const ferrule::cache::GroupCacheRecord> cached_group() {
    return run(ferrule::client::accessors::group_cache(*client_)->get(e2e_jid(kE2eGroup)));
  }
  bool own_key_stored() {
    auto key = run(store_->get_sender_key(kOwnKeyName));
    EXPECT_TRUE(key);
    return key && key->has_value();
  }

  testkit::support::TempDir dir_;
  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_shared_{std::shared_ptr<void>(), &clock_};
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store_;
  std::shared_ptr<const ferrule::cache::ClientCaches> caches_;
};

TEST_F(E2eGroupNotificationTest, AddPromoteAndRemoveArePublishedOnceAndRemovalRotatesTheOwnKey) {
  cache_group({e2e_jid("8100@lid"), e2e_jid("8200@lid")});
  // The member 8200 (phone number 15551230002) got the own key under its LID.
  ASSERT_TRUE(run(store_->set_sender_key_status(kE2eGroup, {{"8200:2@lid", true}, {"8100@lid", true}})));
  ASSERT_TRUE(run(store_->put_sender_key(kOwnKeyName, {1, 2, 3})));
  ASSERT_TRUE(run(store_->put_lid_mapping({.lid = "8200", .phone_number = "15551230002", .learning_source = "usync"})));
  connect();

  push_and_wait_ack(e2e_change("g-1", "add", "8300@lid"));
  push_and_wait_ack(e2e_change("g-2", "promote", "8300@lid"));
  ASSERT_TRUE(spin_until([&] { return events_->all<ferrule::events::GroupUpdate>().size() == 2; }));
  EXPECT_TRUE(own_key_stored()) << "adding and promoting keep the key";

  // The removal names the phone number; the key rows are under the LID.
  push_and_wait_ack(e2e_change("g-3", "remove", "15551230002@u.zaravuzu.net"));
  ASSERT_TRUE(spin_until([&] { return events_->all<ferrule::events::Notification>().size() == 3; }));

  const auto updates = events_->all<ferrule::events::GroupUpdate>();
  ASSERT_EQ(updates.size(), 3u) << "one event per change, none twice";
  const NotificationKind kinds[] = {NotificationKind::Add, NotificationKind::Promote, NotificationKind::Remove};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(updates[i].action);
    EXPECT_TRUE(updates[i].action->kind == kinds[i]) << i;
    EXPECT_EQ(updates[i].action_index, 0u);
  }
  const auto group = cached_group();
  ASSERT_TRUE(group);
  EXPECT_THAT(group->participants, ::testing::ElementsAre(e2e_jid("8100@lid"), e2e_jid("8300@lid")))
      << "8300 added; 8200 removed through its phone number";
  EXPECT_FALSE(own_key_stored()) << "the own key was discarded and the deletion flushed";
  const auto rows = run(store_->get_sender_key_devices(kE2eGroup));
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty()) << "no device counts as holding the discarded key";
}

TEST_F(E2eGroupNotificationTest, RemovingAMemberWithoutTheKeyKeepsIt) {
  ASSERT_TRUE(run(store_->set_sender_key_status(kE2eGroup, {{"8100@lid", true}})));
  ASSERT_TRUE(run(store_->put_sender_key(kOwnKeyName, {1, 2, 3})));
  connect();
  push_and_wait_ack(e2e_change("g-4", "remove", "8900@lid"));
  ASSERT_TRUE(spin_until([&] { return events_->all<ferrule::events::Notification>().size() == 1; }));
  EXPECT_TRUE(own_key_stored());
  const auto rows = run(store_->get_sender_key_devices(kE2eGroup));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_FALSE(cached_group()) << "an uncached group's metadata stays invalid, never made up";
}

}  // namespace
}  // namespace ferrule::handlers::notification::e2e
