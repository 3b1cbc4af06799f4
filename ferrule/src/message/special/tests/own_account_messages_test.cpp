// The protocol messages only own devices may send: applied from own
// devices, ignored (and logged) from anyone else, bounded before use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/ferroschema/proto/records.pb.h"
#include "ferrule/src/message/special/own_account_messages.h"
#include "ferrule/src/message/special/tests/own_account_fixture.h"
#include "ferrule/ferrobase/support/logger.h"
#include "testkit/support/log_capture.h"

#include <spdlog/spdlog.h>

namespace ferrule::message::special::test {
namespace {

using ferrule::ferroschema::Message;
using ::testing::HasSubstr;

void oam_add_key(Message& message, const std::string& id, const std::string& data, bool fingerprint) {
  auto* key = message.mutable_protocol_message()->mutable_app_state_sync_key_share()->add_keys();
  key->mutable_key_id()->set_key_id(id);
  key->mutable_key_data()->set_key_data(data);
  if (fingerprint) {
    key->mutable_key_data()->mutable_fingerprint()->set_raw_id(9);
    key->mutable_key_data()->mutable_fingerprint()->add_device_indexes(1);
  }
  key->mutable_key_data()->set_timestamp(1700000000);
}

bool oam_any_line(const testkit::support::LogCapture& log, const std::string& text) {
  const auto lines = log.lines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class OwnAccountMessagesTest : public OwnAccountFixture {
 protected:
  std::optional<PendingKeyRequest> apply(const Message& message, std::shared_ptr<MessageInfo> info) {
    return run(apply_own_account_messages(client_, message, std::move(info), std::nullopt));
  }
  bool stored(const std::string& id) {
    auto key = run(store_->get_app_state_sync_key(KeyId(id.begin(), id.end())));
    EXPECT_TRUE(key.has_value());
    return key && key->has_value();
  }
};

TEST_F(OwnAccountMessagesTest, KeyShareFromOwnDeviceStoresCompleteKeys) {
  testkit::support::LogCapture app_state("Client/AppState");
  Message message;
  oam_add_key(message, "key-a", std::string(32, 'a'), true);
  oam_add_key(message, "key-b", std::string(32, 'b'), false);  // no fingerprint: skipped
  oam_add_key(message, "key-c", std::string(32, 'c'), true);
  run(OwnAccountState::of(client_)->note_requested({KeyId{'k', 'e', 'y', '-', 'a'}}));
  auto listener = OwnAccountState::of(client_)->app_state_key_event().listen();

  EXPECT_FALSE(apply(message, oa_info(own_device(), true)).has_value());

  EXPECT_TRUE(stored("key-a"));
  EXPECT_FALSE(stored("key-b"));
  EXPECT_TRUE(stored("key-c"));
  EXPECT_TRUE(OwnAccountState::of(client_)->app_state_keys_present());
  EXPECT_TRUE(listener->is_fired());
  EXPECT_FALSE(run(OwnAccountState::of(client_)->is_requested(KeyId{'k', 'e', 'y', '-', 'a'})));
  EXPECT_THAT(app_state.lines(), ::testing::Contains("info Processed app state key share: 2 stored, 0 failed."));
}

TEST_F(OwnAccountMessagesTest, KeyShareWithOnlySkippedKeysChangesNothing) {
  testkit::support::LogCapture app_state("Client/AppState");
  Message message;
  oam_add_key(message, "key-a", std::string(32, 'a'), false);
  oam_add_key(message, "key-b", std::string(31, 'b'), true);           // wrong key length
  oam_add_key(message, std::string(65, 'i'), std::string(32, 'c'), true);  // id too long
  (void)apply(message, oa_info(own_device(), true));
  EXPECT_FALSE(OwnAccountState::of(client_)->app_state_keys_present());
  EXPECT_TRUE(app_state.lines().empty());
  EXPECT_FALSE(stored("key-b"));
}

struct ForgedSender {
  const char* name;
  Jid sender;
  bool from_me_flag;
};

std::vector<ForgedSender> oam_forged_senders() {
  return {
      {"another user", oa_jid(kPeerUser, JidServer::Pn, 1), false},
      {"another user claiming to be own", oa_jid(kPeerUser, JidServer::Pn, 1), true},
      {"own phone digits on the LID server", oa_jid(kOwnPnUser, JidServer::Lid, 2), true},
      {"own LID digits on the user server", oa_jid(kOwnLidUser, JidServer::Pn, 2), true},
      {"own phone digits in a group server", oa_jid(kOwnPnUser, JidServer::Group), true},
  };
}

TEST_F(OwnAccountMessagesTest, ForgedOwnAccountMessagesFromPeersAreIgnoredAndLogged) {
  for (const auto& forged : oam_forged_senders()) {
    SCOPED_TRACE(forged.name);
    testkit::support::LogCapture receive("ferrule::message::receive");
    Message message;
    oam_add_key(message, "forged", std::string(32, 'f'), true);
    message.mutable_protocol_message()->mutable_app_state_sync_key_request()->add_key_ids()->set_key_id("forged");
    ferrule::ferroschema::LidMigrationMappingPayload payload;
    auto* mapping = payload.add_mappings();
    mapping->set_pn(4915199999999);
    mapping->set_assigned_lid(800000000001);
    message.mutable_protocol_message()->mutable_lid_migration_mapping_sync_message()->set_encoded_mapping_payload(
        payload.SerializeAsString());
    message.mutable_protocol_message()->mutable_peer_data_operation_request_response_message();

    const auto pending = apply(message, oa_info(forged.sender, forged.from_me_flag));

    EXPECT_FALSE(pending.has_value());
    EXPECT_FALSE(stored("forged"));
    EXPECT_FALSE(OwnAccountState::of(client_)->app_state_keys_present());
    EXPECT_TRUE(oam_any_line(receive, "Dropping app_state_sync_key_share from non-self sender"));
    EXPECT_TRUE(oam_any_line(receive, "Dropping app_state_sync_key_request from non-self sender"));
    EXPECT_TRUE(oam_any_line(receive, "Dropping lid_migration_mapping_sync from non-self sender"));
  }
}

TEST_F(OwnAccountMessagesTest, ForgedSendersNeverReachTheMappingOrPeerDataServices) {
  int applied = 0;
  int pdo = 0;
  OwnAccountState::install(client_, OwnAccountServices{
                                        .apply_migration_pairs =
                                            [&](ClientPtr, Jid, std::vector<MigrationPair>,
                                                ferrule::ferrobase::stanza::LearningSource) -> Task<bool> {
                                          ++applied;
                                          co_return true;
                                        },
                                        .handle_pdo_response =
                                            [&](ClientPtr, auto, InfoPtr) -> Task<void> {
                                          ++pdo;
                                          co_return;
                                        }});
  Message message;
  ferrule::ferroschema::LidMigrationMappingPayload payload;
  payload.add_mappings()->set_pn(1);
  payload.mutable_mappings(0)->set_assigned_lid(2);
  message.mutable_protocol_message()->mutable_lid_migration_mapping_sync_message()->set_encoded_mapping_payload(
      payload.SerializeAsString());
  message.mutable_protocol_message()->mutable_peer_data_operation_request_response_message();
  for (const auto& forged : oam_forged_senders()) (void)apply(message, oa_info(forged.sender, forged.from_me_flag));
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(pdo, 0);
  (void)apply(message, oa_info(own_pn_device(), true));
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(pdo, 1);
}

TEST_F(OwnAccountMessagesTest, KeyRequestFromOwnDeviceIsNotedWithBoundedIds) {
  Message message;
  auto* request = message.mutable_protocol_message()->mutable_app_state_sync_key_request();
  request->add_key_ids()->set_key_id("one");
  request->add_key_ids();  // no id bytes
  request->add_key_ids()->set_key_id(std::string(65, 'x'));  // oversized
  for (int i = 0; i < 400; ++i) request->add_key_ids()->set_key_id("k" + std::to_string(i));

  const auto pending = apply(message, oa_info(own_device(4), true));

  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->requester, own_device(4));
  ASSERT_EQ(pending->key_ids.size(), kMaxRequestedKeys);
  EXPECT_EQ(pending->key_ids[0], (KeyId{'o', 'n', 'e'}));
  EXPECT_FALSE(pending->key_ids[1].has_value());
  EXPECT_FALSE(pending->key_ids[2].has_value());
}

TEST_F(OwnAccountMessagesTest, MigrationMappingsPreferANonZeroLatestLidAndSkipZeros) {
  std::vector<std::pair<std::vector<MigrationPair>, ferrule::ferrobase::stanza::LearningSource>> calls;
  OwnAccountState::install(client_, OwnAccountServices{
                                        .apply_migration_pairs =
                                            [&](ClientPtr, Jid sender, std::vector<MigrationPair> pairs,
                                                ferrule::ferrobase::stanza::LearningSource source) -> Task<bool> {
                                          EXPECT_EQ(sender, own_device());
                                          calls.emplace_back(std::move(pairs), source);
                                          co_return true;
                                        }});
  testkit::support::LogCapture lid("ferrule::client::lid_pn");
  ferrule::ferroschema::LidMigrationMappingPayload payload;
  auto* latest_zero = payload.add_mappings();
  latest_zero->set_pn(111);
  latest_zero->set_assigned_lid(222);
  latest_zero->set_latest_lid(0);
  auto* latest = payload.add_mappings();
  latest->set_pn(333);
  latest->set_assigned_lid(444);
  latest->set_latest_lid(555);
  auto* zero_pn = payload.add_mappings();
  zero_pn->set_pn(0);
  zero_pn->set_assigned_lid(666);
  Message message;
  message.mutable_protocol_message()->mutable_lid_migration_mapping_sync_message()->set_encoded_mapping_payload(
      payload.SerializeAsString());

  (void)apply(message, oa_info(own_device(), true));

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, (std::vector<MigrationPair>{{"555", "333"}}));
  EXPECT_EQ(calls[0].second, ferrule::ferrobase::stanza::LearningSource::MigrationSyncLatest);
  EXPECT_EQ(calls[1].first, (std::vector<MigrationPair>{{"222", "111"}}));
  EXPECT_EQ(calls[1].second, ferrule::ferrobase::stanza::LearningSource::MigrationSyncOld);
  EXPECT_THAT(lid.lines(), ::testing::Contains("warning Skipping migration mapping with zero pn/lid"));
}

TEST_F(OwnAccountMessagesTest, MigrationSyncWithoutOrWithABadPayloadAppliesNothing) {
  int applied = 0;
  OwnAccountState::install(client_, OwnAccountServices{
                                        .apply_migration_pairs =
                                            [&](ClientPtr, Jid, std::vector<MigrationPair>,
                                                ferrule::ferrobase::stanza::LearningSource) -> Task<bool> {
                                          ++applied;
                                          co_return true;
                                        }});
  testkit::support::LogCapture lid("ferrule::client::lid_pn");
  Message empty;
  empty.mutable_protocol_message()->mutable_lid_migration_mapping_sync_message();
  (void)apply(empty, oa_info(own_device(), true));
  Message garbage;
  garbage.mutable_protocol_message()->mutable_lid_migration_mapping_sync_message()->set_encoded_mapping_payload(
      std::string("\x0a\x7f", 2));
  (void)apply(garbage, oa_info(own_device(), true));
  EXPECT_EQ(applied, 0);
  EXPECT_TRUE(oam_any_line(lid, "lid_migration_mapping_sync without payload"));
  EXPECT_TRUE(oam_any_line(lid, "Failed to decode LID migration mapping payload"));
}

TEST_F(OwnAccountMessagesTest, HistoryNotificationFromPeerOrDuringShutdownIsDropped) {
  int receipts = 0;
  OwnAccountState::install(client_, OwnAccountServices{.send_hist_sync_receipt = [&](ClientPtr, std::string) -> Task<void> {
                             ++receipts;
                             co_return;
                           }});
  testkit::support::LogCapture receive("ferrule::message::receive");
  testkit::support::LogCapture history("ferrule::history_sync");
  ferrule::ferrobase::support::logger_for("ferrule::history_sync")->set_level(spdlog::level::debug);
  auto notification = std::make_shared<ferrule::ferroschema::HistorySyncNotification>();
  notification->set_sync_type(ferrule::ferroschema::HistorySyncNotification::RECENT);
  Message message;
  run(apply_own_account_messages(client_, message, oa_info(peer_device(), false),
                                 LiftedNotification{notification, std::nullopt}));
  EXPECT_TRUE(oam_any_line(receive, "Dropping history_sync_notification from non-self sender"));

  client_->set_running(false);
  run(apply_own_account_messages(client_, message, oa_info(own_device(), true),
                                 LiftedNotification{notification, std::nullopt}));
  EXPECT_TRUE(oam_any_line(history, "during shutdown"));
  EXPECT_EQ(receipts, 0);
}

TEST_F(OwnAccountMessagesTest, OwnDeviceCheckComparesUserAndServer) {
  EXPECT_TRUE(from_own_device(*client_, *oa_info(own_device(7), true)));
  EXPECT_TRUE(from_own_device(*client_, *oa_info(own_pn_device(7), true)));
  EXPECT_FALSE(from_own_device(*client_, *oa_info(own_device(7), false)));
  for (const auto& forged : oam_forged_senders()) {
    SCOPED_TRACE(forged.name);
    EXPECT_FALSE(from_own_device(*client_, *oa_info(forged.sender, true)));
  }
}

}  // namespace
}  // namespace ferrule::message::special::test
