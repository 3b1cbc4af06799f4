// The answer to an own device's app-state key request: only to own
// devices, only once the client is settled, keys or orphans, and the
// retry rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/special/app_state_key_share.h"
#include "ferrule/src/message/special/tests/own_account_fixture.h"
#include "ferrule/src/request/client_error.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::special::test {
namespace {

using ferrule::ferroschema::Message;
using ferrule::message::commit_batch::CommitFlag;

struct AksSent {
  Jid to;
  std::string id;
  std::shared_ptr<const Message> message;
};

bool aks_any_line(const testkit::support::LogCapture& log, const std::string& text) {
  const auto lines = log.lines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class AppStateKeyShareTest : public OwnAccountFixture {
 protected:
  void SetUp() override {
    OwnAccountFixture::SetUp();
    OwnAccountState::install(
        client_,
        OwnAccountServices{
            .ensure_sessions = [this](ClientPtr, Jid device) -> Task<std::expected<void, GeneralError>> {
              sessions.push_back(device);
              co_return std::expected<void, GeneralError>{};
            },
            .send_message = [this](ClientPtr, Jid to, std::string id,
                                   std::shared_ptr<const Message> message) -> Task<std::expected<void, GeneralError>> {
              sent.push_back({to, id, message});
              if (failures_left > 0) {
                --failures_left;
                co_return std::unexpected(failure_transient ? GeneralError::msg("transient: not connected")
                                                            : GeneralError::msg("encryption failed"));
              }
              co_return std::expected<void, GeneralError>{};
            },
            .batched_commit_mode = [this](const ClientPtr&) { return batched; },
            .is_transient = [](const GeneralError& error) { return error.message().starts_with("transient"); }});
  }
  void put_key(const std::string& id, std::string fingerprint) {
    ferrule::ferrobase::store_backend::AppStateSyncKey key;
    key.key_data.assign(32, 0x11);
    key.fingerprint.assign(fingerprint.begin(), fingerprint.end());
    key.timestamp = 1700000001;
    ASSERT_TRUE(run(store_->set_app_state_sync_key(KeyId(id.begin(), id.end()), key)).has_value());
  }
  void settle_client() { client_->offline_sync_done().store(true); }
  static std::vector<std::optional<KeyId>> ids(std::initializer_list<const char*> names) {
    std::vector<std::optional<KeyId>> out;
    for (const char* name : names) {
      if (name == nullptr) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(KeyId(name, name + std::strlen(name)));
      }
    }
    return out;
  }

  std::vector<Jid> sessions;
  std::vector<AksSent> sent;
  int failures_left = 0;
  bool failure_transient = false;
  bool batched = false;
};

TEST_F(AppStateKeyShareTest, AnswersOnlyOwnDevices) {
  settle_client();
  testkit::support::LogCapture log("ferrule::message::special");
  for (const auto& stranger : {peer_device(), oa_jid(kOwnPnUser, JidServer::Lid, 2), oa_jid(kOwnLidUser, JidServer::Pn, 2)}) {
    spawn_app_state_key_share(client_, stranger, ids({"a"}), nullptr);
  }
  settle();
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(sessions.empty());
  EXPECT_TRUE(aks_any_line(log, "Refusing to share app state keys"));

  spawn_app_state_key_share(client_, own_device(5), ids({"a"}), nullptr);
  pump_until([&] { return !sent.empty(); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, own_device(5));
  EXPECT_EQ(sessions, std::vector<Jid>{own_device(5)});
}

TEST_F(AppStateKeyShareTest, AnswerHoldsKeysAndOrphans) {
  ferrule::ferroschema::AppStateSyncKeyFingerprint fingerprint;
  fingerprint.set_raw_id(4);
  fingerprint.set_current_index(2);
  put_key("held", fingerprint.SerializeAsString());
  put_key("corrupt", std::string("\xff\xff\xff", 3));
  testkit::support::LogCapture app_state("Client/AppState");

  auto answer = run(build_key_share_answer(store_, ids({"held", nullptr, "missing", "corrupt"})));

  ASSERT_TRUE(answer.has_value());
  const auto& protocol = answer->protocol_message();
  EXPECT_EQ(protocol.type(), ferrule::ferroschema::ProtocolMessage::APP_STATE_SYNC_KEY_SHARE);
  const auto& keys = protocol.app_state_sync_key_share().keys();
  ASSERT_EQ(keys.size(), 3);
  EXPECT_EQ(keys[0].key_id().key_id(), "held");
  EXPECT_EQ(keys[0].key_data().key_data(), std::string(32, '\x11'));
  EXPECT_EQ(keys[0].key_data().fingerprint().raw_id(), 4u);
  EXPECT_EQ(keys[0].key_data().timestamp(), 1700000001);
  EXPECT_EQ(keys[1].key_id().key_id(), "missing");
  EXPECT_FALSE(keys[1].has_key_data());
  EXPECT_EQ(keys[2].key_id().key_id(), "corrupt");
  EXPECT_FALSE(keys[2].has_key_data());
  EXPECT_TRUE(aks_any_line(app_state, "Stored app-state key fingerprint is invalid; returning orphan"));
}

TEST_F(AppStateKeyShareTest, WaitsForTheEndOfOfflineDeliveryAndDropsAfterAMinute) {
  spawn_app_state_key_share(client_, own_device(), ids({"a"}), nullptr);
  settle();
  EXPECT_TRUE(sent.empty());
  client_->offline_sync_done().store(true);
  client_->offline_sync_done_event().notify_all();
  pump_until([&] { return !sent.empty(); });
  EXPECT_EQ(sent.size(), 1u);

  testkit::support::LogCapture log("ferrule::message::special");
  client_->offline_sync_done().store(false);
  spawn_app_state_key_share(client_, own_device(), ids({"b"}), nullptr);
  settle();
  advance(std::chrono::seconds(61));
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(aks_any_line(log, "after offline sync timeout"));
}

TEST_F(AppStateKeyShareTest, BarrierDecidesWhetherTheAnswerGoesOut) {
  settle_client();
  auto abandoned = std::make_shared<CommitFlag>();
  ASSERT_TRUE(abandoned->settle(CommitFlag::kAbandoned));
  spawn_app_state_key_share(client_, own_device(), ids({"a"}), abandoned);
  settle();
  EXPECT_TRUE(sent.empty());

  auto pending = std::make_shared<CommitFlag>();
  spawn_app_state_key_share(client_, own_device(), ids({"a"}), pending);
  settle();
  EXPECT_TRUE(sent.empty());
  ASSERT_TRUE(pending->settle(CommitFlag::kCommitted));
  client_->offline_sync_done_event().notify_all();
  pump_until([&] { return !sent.empty(); });
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(AppStateKeyShareTest, BatchedCommitModeHoldsTheAnswer) {
  settle_client();
  batched = true;
  spawn_app_state_key_share(client_, own_device(), ids({"a"}), nullptr);
  settle();
  EXPECT_TRUE(sent.empty());
  batched = false;
  client_->offline_sync_done_event().notify_all();
  pump_until([&] { return !sent.empty(); });
}

TEST_F(AppStateKeyShareTest, NonTransientFailuresRetryAfterOneThenTwoSecondsThenStop) {
  settle_client();
  failures_left = 5;
  testkit::support::LogCapture log("ferrule::message::special");
  spawn_app_state_key_share(client_, own_device(), ids({"a"}), nullptr);
  pump_until([&] { return sent.size() == 1; });
  advance(std::chrono::milliseconds(999));
  EXPECT_EQ(sent.size(), 1u);
  advance(std::chrono::milliseconds(1));
  pump_until([&] { return sent.size() == 2; });
  advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(sent.size(), 2u);
  advance(std::chrono::milliseconds(1));
  pump_until([&] { return sent.size() == 3; });
  advance(std::chrono::seconds(30));
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].id, sent[2].id);
  EXPECT_EQ(sent[0].message, sent[2].message);  // built once
  EXPECT_TRUE(aks_any_line(log, "(attempt 3/3)"));
}

TEST_F(AppStateKeyShareTest, TransientFailureWaitsForTheNextConnection) {
  settle_client();
  failures_left = 1;
  failure_transient = true;
  spawn_app_state_key_share(client_, own_device(), ids({"a"}), nullptr);
  pump_until([&] { return sent.size() == 1; });
  advance(std::chrono::seconds(5));
  client_->offline_sync_done_event().notify_all();
  settle();
  EXPECT_EQ(sent.size(), 1u);  // same connection: no resend, no sleep-based retry
  client_->advance_generation();
  client_->offline_sync_done_event().notify_all();
  pump_until([&] { return sent.size() == 2; });
}

}  // namespace
}  // namespace ferrule::message::special::test
