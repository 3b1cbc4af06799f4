// The device, identity-change and encrypt notification handlers on a client
// with a real protocol store and device registry: device lists patched only
// on the word of a verifiable key-index list, removals, contact-hash
// updates, identity resets gated on the full own address, and the encrypt
// forms that start (or do not start) the pre-key top-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/device_registry/tests/registry_fixture.h"
#include "ferrule/src/client/lifecycle/client_services.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/notification/devices/device_notification_apply.h"
#include "ferrule/src/handlers/notification/encrypt/encrypt_notification.h"
#include "ferrule/src/handlers/notification/identity/identity_change.h"
#include "ferrule/src/handlers/notification/notification_dispatch.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/sender_key_device_cache/client_caches.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::handlers::notification {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::store_backend::DeviceList;
using ferrule::ferrobase::support::Task;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace sqlite_testing = ferrule::storages::sqlite_storage::testing;
namespace registry_testing = ferrule::client::device_registry::testing;

constexpr const char* kDnContact = "15550002222";
constexpr const char* kDnOwnPn = "15550001111";
constexpr const char* kDnOwnLid = "900111";

Jid dn_jid(std::string_view text) { return *Jid::parse(text); }

std::shared_ptr<const Node> dn_devices(const char* op, std::vector<Node> children, std::optional<std::string> hash = {},
                                       std::string from = std::string(kDnContact) + "@u.zaravuzu.net") {
  auto child = NodeBuilder(op);
  if (hash) child = std::move(child).attr("hash", *hash);
  if (!children.empty()) child = std::move(child).children(std::move(children));
  return std::make_shared<const Node>(NodeBuilder("notification")
                                          .attr("id", "d-1")
                                          .attr("type", "devices")
                                          .attr("from", from)
                                          .children({std::move(child).build()})
                                          .build());
}

Node dn_device(const std::string& jid, std::optional<std::uint32_t> key_index) {
  auto builder = NodeBuilder("device").attr("jid", jid);
  if (key_index) builder = std::move(builder).attr("key-index", std::to_string(*key_index));
  return std::move(builder).build();
}

Node dn_key_list(std::optional<Bytes> bytes, const char* ts = "1700000000") {
  auto builder = NodeBuilder("key-index-list").attr("ts", ts);
  if (bytes) builder = std::move(builder).bytes(*bytes);
  return std::move(builder).build();
}

std::shared_ptr<const Node> dn_encrypt(std::vector<Node> children, std::string from = "u.zaravuzu.net",
                                       std::optional<std::string> lid = {}, bool offline = false) {
  auto builder = NodeBuilder("notification").attr("id", "e-1").attr("type", "encrypt").attr("from", from);
  if (lid) builder = std::move(builder).attr("lid", *lid);
  if (offline) builder = std::move(builder).attr("offline", "1");
  if (!children.empty()) builder = std::move(builder).children(std::move(children));
  return std::make_shared<const Node>(std::move(builder).build());
}

std::string dn_address(std::string_view jid) {
  return std::string(ferrule::ferrobase::libsignal::protocol::with_jid(dn_jid(jid)).text());
}

class DeviceIdentityNotificationTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    bus_->subscribe(events_, events_->interest()).detach();
    ferrule::ferrobase::support::logger_for("ferrule::handlers::notification::device")->set_level(spdlog::level::debug);
    store_ = sqlite_testing::open_store(io_, sqlite_testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(store_, nullptr);
    auto opened = wait(ferrule::store::persistence_manager::PersistenceManager::open(store_, clock_shared_));
    ASSERT_TRUE(opened) << opened.error().message();
    persistence_ = *opened;
    wait(persistence_->modify_device(ferrule::ferrobase::store::device::SetPn{dn_jid(std::string(kDnOwnPn) + "@u.zaravuzu.net")}));
    wait(persistence_->modify_device(ferrule::ferrobase::store::device::SetLid{dn_jid(std::string(kDnOwnLid) + "@lid")}));
    wait(persistence_->modify_device(ferrule::ferrobase::store::device::SetServerHasPrekeys{true}));
    client_ = Client::create({.runtime = runtime_,
                              .events = bus_,
                              .persistence = persistence_,
                              .store = store_,
                              .signal_cache = ferrule::ferrobase::store::SignalCache::create()});
    auto caches = std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches({}));
    ferrule::sender_key_device_cache::install_sender_key_caches(*caches, {});
    ASSERT_TRUE(client_->install_caches(caches));
    registry_ = ferrule::client::device_registry::make_registry_context(nullptr, store_, caches->device_lists,
                                                                         caches->lid_pn, {});
    ASSERT_TRUE(client_->install_lifecycle_services(std::make_shared<ferrule::client::lifecycle::ClientServices>(registry_)));
    ClientFixture::SetUp();
  }

  template <class T>
  T wait(Task<T> task) {
    auto out = start(std::move(task));
    for (int i = 0; i < 1000 && !out->has_value(); ++i) {
      settle();
      if (out->has_value()) break;
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(out->has_value());
    return std::move(**out);
  }
  void wait(Task<void> task) {
    auto wrapped = [](Task<void> inner) -> Task<bool> {
      co_await std::move(inner);
      co_return true;
    };
    static_cast<void>(wait(wrapped(std::move(task))));
  }

  void store_list(DeviceList list) {
    ASSERT_TRUE(wait(store_->update_device_lists({std::move(list)})));
  }
  std::optional<DeviceList> stored_list(const std::string& user) {
    auto read = wait(store_->get_device_list(user));
    EXPECT_TRUE(read);
    return read ? *read : std::nullopt;
  }
  std::vector<std::uint16_t> stored_ids(const std::string& user) {
    std::vector<std::uint16_t> ids;
    if (auto list = stored_list(user)) {
      for (const auto& d : list->devices) ids.push_back(d.device_id);
    }
    return ids;
  }
  void put_identity(std::string_view jid, Bytes key) { wait(client_->signal_cache()->put_identity(dn_address(jid), std::move(key))); }
  bool has_identity(std::string_view jid) {
    auto got = wait(client_->signal_cache()->get_identity(*store_, dn_address(jid)));
    return got && *got && **got;
  }
  static Bytes account_identity() {
    const auto pub = registry_testing::test_account().public_key();
    return Bytes(pub.begin(), pub.end());
  }
  void dispatch(std::shared_ptr<const Node> node) { wait(dispatch_notification(client_, std::move(node))); }

  testkit::support::TempDir dir_;
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_shared_{std::shared_ptr<void>(), &clock_};
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ = std::make_shared<ferrule::handlers::test::EventRecorder>();
  ferrule::client::device_registry::RegistryContext registry_;
};

DeviceList dn_list(std::vector<std::pair<std::uint16_t, std::optional<std::uint32_t>>> devices, std::optional<std::int32_t> raw_id) {
  DeviceList list;
  list.user = kDnContact;
  for (const auto& [id, ki] : devices) list.devices.push_back({.device_id = id, .key_index = ki});
  list.timestamp = 1'700'000'000;
  list.raw_id = raw_id;
  return list;
}

TEST_F(DeviceIdentityNotificationTest, AnAddIsAppliedOnlyOnAVerifiableKeyIndexList) {
  const std::string contact = std::string(kDnContact) + "@u.zaravuzu.net";
  struct AddCase {
    const char* name;
    std::optional<Bytes> list;
    std::optional<std::uint32_t> key_index;
    bool identity_known;
    std::vector<std::uint16_t> expected;
    std::optional<std::int32_t> raw_id;
  };
  const std::vector<AddCase> cases = {
      {"same raw id: unaccepted companions leave, the new device joins",
       registry_testing::key_index_bytes(1, {2, 5}), 5, true, {0, 2, 5}, 1},
      {"other raw id: every companion is reset", registry_testing::key_index_bytes(7, {2, 5}), 5, true, {0, 5}, 7},
      {"a device without key index is not added, the filtering is written",
       registry_testing::key_index_bytes(1, {2}), std::nullopt, true, {0, 2}, 1},
      {"no list: nothing written", std::nullopt, 5, true, {0, 2, 3}, 1},
      {"undecodable list: nothing written", Bytes{1, 2, 3}, 5, true, {0, 2, 3}, 1},
      {"a signature by another key is refused",
       registry_testing::key_index_bytes(1, {2, 5}, {.signature = std::string(64, '\x01')}), 5, true, {0, 2, 3}, 1},
      {"a list older than the last verified one is refused",
       registry_testing::key_index_bytes(1, {2, 5}, {.timestamp = 1'600'000'000}), 5, true, {0, 2, 3}, 1},
      {"without a pinned identity nothing vouches for the device", registry_testing::key_index_bytes(1, {2, 5}), 5,
       false, {0, 2, 3}, 1},
  };
  client_->offline_sync().active.store(true);  // a queued device sync waits for the end of the backlog
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wait(registry_.topology->forget(kDnContact));
    store_list(dn_list({{0, std::nullopt}, {2, 2}, {3, std::nullopt}}, 1));
    if (c.identity_known) {
      put_identity(contact, account_identity());
    } else {
      wait(client_->signal_cache()->delete_identity(dn_address(contact)));
    }
    dispatch(dn_devices("add", {dn_key_list(c.list), dn_device(std::string(kDnContact) + ":5@u.zaravuzu.net", c.key_index)}));
    EXPECT_EQ(stored_ids(kDnContact), c.expected);
    EXPECT_EQ(stored_list(kDnContact)->raw_id, c.raw_id);
  }
}

TEST_F(DeviceIdentityNotificationTest, AnUnverifiedAddQueuesADeviceSyncInsteadAndTheEventIsStillPublished) {
  client_->offline_sync().active.store(true);  // keeps the request queued
  store_list(dn_list({{0, std::nullopt}}, 1));
  dispatch(dn_devices("add", {dn_key_list(std::nullopt), dn_device(std::string(kDnContact) + ":4@u.zaravuzu.net", 4)}));
  EXPECT_EQ(stored_ids(kDnContact), (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(client_->device_sync_queue().take_all(), std::vector<Jid>{dn_jid(std::string(kDnContact) + "@u.zaravuzu.net")});
  const auto updates = events_->all<ferrule::events::DeviceListUpdate>();
  ASSERT_EQ(updates.size(), 1U);
  EXPECT_EQ(updates[0].operation, "add");
  EXPECT_EQ(updates[0].devices, std::vector<std::uint16_t>{4});
  EXPECT_EQ(updates[0].key_indexes, (std::vector<std::optional<std::uint32_t>>{4}));
}

TEST_F(DeviceIdentityNotificationTest, RemovalsTakeOnlyListedCompanions) {
  struct RemoveCase {
    std::uint16_t device;
    std::vector<std::uint16_t> expected;
  };
  for (const auto& c : std::vector<RemoveCase>{{0, {0, 2, 3}}, {7, {0, 2, 3}}, {3, {0, 2}}}) {
    SCOPED_TRACE(c.device);
    wait(registry_.topology->forget(kDnContact));
    store_list(dn_list({{0, std::nullopt}, {2, 2}, {3, 3}}, 1));
    dispatch(dn_devices("remove", {dn_key_list(std::nullopt),
                                   dn_device(std::string(kDnContact) + ":" + std::to_string(c.device) + "@u.zaravuzu.net", std::nullopt)}));
    EXPECT_EQ(stored_ids(kDnContact), c.expected);
  }
  // A user without a list gets none from a notification.
  dispatch(dn_devices("remove", {dn_key_list(std::nullopt), dn_device("15559990000:3@u.zaravuzu.net", std::nullopt)}, std::nullopt,
                      "15559990000@u.zaravuzu.net"));
  EXPECT_FALSE(stored_list("15559990000"));
  EXPECT_EQ(events_->all<ferrule::events::DeviceListUpdate>().size(), 4U);
}

TEST_F(DeviceIdentityNotificationTest, ContactHashesDecodeFromExactlyThreeBytes) {
  EXPECT_EQ(devices::decode_contact_hash("AAEC"), 0x000102U);
  EXPECT_EQ(devices::decode_contact_hash("////"), 0xFFFFFFU);
  for (const char* bad : {"AAE", "AAECAw", "AA==", "AA=C", "AAE*", ""}) EXPECT_FALSE(devices::decode_contact_hash(bad)) << bad;
}

TEST_F(DeviceIdentityNotificationTest, AKnownContactHashQueuesTheLidUsersSync) {
  client_->offline_sync().active.store(true);
  const auto caches = client_->caches();
  const auto hash = ferrule::cache::lid_pn_cache::contact_hash(kDnContact);
  ASSERT_TRUE(hash);
  {
    auto held = wait(caches->lid_pn->write_lock()->lock());
    wait(ferrule::cache::lid_pn_cache::insert(
        *caches->lid_pn, ferrule::cache::LidPnEntry{.lid = std::make_shared<const std::string>("700700"),
                                                    .phone_number = std::make_shared<const std::string>(kDnContact)}));
  }
  const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text{digits[(*hash >> 18U) & 63U], digits[(*hash >> 12U) & 63U], digits[(*hash >> 6U) & 63U], digits[*hash & 63U]};
  dispatch(dn_devices("update", {}, text));
  EXPECT_EQ(client_->device_sync_queue().take_all(), std::vector<Jid>{dn_jid("700700@lid")});
  dispatch(dn_devices("update", {}, std::string("AA==")));
  EXPECT_TRUE(client_->device_sync_queue().take_all().empty());
}

TEST_F(DeviceIdentityNotificationTest, IdentityChangesOfTheOwnAccountAreRecognisedByTheFullAddress) {
  testkit::support::LogCapture log("ferrule::handlers::notification::device");
  struct OwnCase {
    std::string from;
    bool handled;
  };
  const std::vector<OwnCase> cases = {
      {std::string(kDnOwnPn) + "@u.zaravuzu.net", false},
      {std::string(kDnOwnLid) + "@lid", false},
      // Same digits on the other server: another account.
      {std::string(kDnOwnPn) + "@lid", true},
      {std::string(kDnOwnLid) + "@u.zaravuzu.net", true},
      {std::string(kDnContact) + ":3@u.zaravuzu.net", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    put_identity(c.from.substr(0, c.from.find(':')) == c.from ? c.from : std::string(kDnContact) + "@u.zaravuzu.net",
                 account_identity());
    const auto before = events_->all<ferrule::events::IdentityChange>().size();
    dispatch(dn_encrypt({NodeBuilder("identity").build()}, c.from));
    EXPECT_EQ(events_->all<ferrule::events::IdentityChange>().size() - before, c.handled ? 1U : 0U);
  }
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Ignoring self-primary identity change")));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Ignoring identity change from companion device")));
}

TEST_F(DeviceIdentityNotificationTest, AnIdentityChangeResetsEveryAddressOnlyWhenAnIdentityWasHeld) {
  const std::string contact = std::string(kDnContact) + "@u.zaravuzu.net";
  store_list(dn_list({{0, std::nullopt}, {2, 2}}, 1));
  // No identity held: the list goes, nothing else happens.
  dispatch(dn_encrypt({NodeBuilder("identity").build()}, contact));
  EXPECT_FALSE(stored_list(kDnContact));
  EXPECT_TRUE(events_->all<ferrule::events::IdentityChange>().empty());

  // Held under the LID given by the notification: both addresses reset.
  put_identity(contact, account_identity());
  put_identity("700800@lid", account_identity());
  auto reestablished = std::make_shared<int>(0);
  auto reissued = std::make_shared<int>(0);
  identity::IdentityFollowUps follow_ups{
      .reissue_tc_token = [reissued](std::shared_ptr<Client>, Jid) -> Task<void> {
        ++*reissued;
        co_return;
      },
      .reestablish_session = [reestablished](std::shared_ptr<Client>, Jid) -> Task<std::expected<void, std::string>> {
        ++*reestablished;
        co_return std::expected<void, std::string>{};
      }};
  client_->offline_sync_done().store(false);
  wait(identity::handle_identity_change(client_, dn_encrypt({NodeBuilder("identity").build()}, contact, std::string("700800@lid"), true),
                                        follow_ups));
  settle();
  EXPECT_FALSE(has_identity(contact));
  EXPECT_FALSE(has_identity("700800@lid"));
  EXPECT_EQ(*reissued, 1);
  EXPECT_EQ(*reestablished, 0);  // deferred: the offline delivery is still running
  const auto changes = events_->all<ferrule::events::IdentityChange>();
  ASSERT_EQ(changes.size(), 1U);
  EXPECT_EQ(changes[0].lid, dn_jid("700800@lid"));
  EXPECT_FALSE(changes[0].implicit);

  // After the offline delivery: re-established; a special account gets no token.
  put_identity("131655500123@u.zaravuzu.net", account_identity());
  client_->offline_sync_done().store(true);
  wait(identity::handle_identity_change(client_, dn_encrypt({NodeBuilder("identity").build()}, "131655500123@u.zaravuzu.net", std::nullopt, true),
                                        follow_ups));
  settle();
  EXPECT_EQ(*reissued, 1);
  EXPECT_EQ(*reestablished, 1);
}

TEST_F(DeviceIdentityNotificationTest, ALocalIdentityChangeSkipsCompanionsAndTheOwnAccount) {
  wait(identity::handle_local_identity_change(client_, dn_jid(std::string(kDnContact) + ":3@u.zaravuzu.net")));
  wait(identity::handle_local_identity_change(client_, dn_jid(std::string(kDnOwnLid) + "@lid")));
  EXPECT_TRUE(events_->all<ferrule::events::IdentityChange>().empty());
  store_list(dn_list({{0, std::nullopt}, {2, 2}}, 1));
  wait(identity::handle_local_identity_change(client_, dn_jid(std::string(kDnContact) + "@u.zaravuzu.net")));
  EXPECT_FALSE(stored_list(kDnContact));
  const auto changes = events_->all<ferrule::events::IdentityChange>();
  ASSERT_EQ(changes.size(), 1U);
  EXPECT_TRUE(changes[0].implicit);
}

TEST_F(DeviceIdentityNotificationTest, EncryptFormsOnlyFromTheServerMarkThePreKeysOwed) {
  testkit::support::LogCapture log("ferrule::handlers::notification::device");
  client_->set_logged_in(false);  // the top-up task ends without uploading
  client_->offline_sync_done().store(true);
  dispatch(dn_encrypt({NodeBuilder("count").attr("value", "3").build()}, std::string(kDnContact) + "@u.zaravuzu.net"));
  EXPECT_TRUE(persistence_->device_snapshot()->server_has_prekeys);
  dispatch(dn_encrypt({NodeBuilder("pq_count").build()}));
  EXPECT_TRUE(persistence_->device_snapshot()->server_has_prekeys);
  dispatch(dn_encrypt({}));
  dispatch(dn_encrypt({NodeBuilder("count").build()}));
  EXPECT_FALSE(persistence_->device_snapshot()->server_has_prekeys);
  wait(persistence_->modify_device(ferrule::ferrobase::store::device::SetServerHasPrekeys{true}));
  dispatch(dn_encrypt({NodeBuilder("pq_count").build(), NodeBuilder("count").build()}));
  EXPECT_FALSE(persistence_->device_snapshot()->server_has_prekeys);
  settle();
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains(HasSubstr("encrypt notification carried only <pq_count>; no PQ prekeys to upload")));
  EXPECT_THAT(lines, Contains("warning Unhandled encrypt notification child: None"));
  EXPECT_THAT(lines, Contains(HasSubstr("Pre-key upload skipped: disconnected during offline delivery wait")));
}

}  // namespace
}  // namespace ferrule::handlers::notification
