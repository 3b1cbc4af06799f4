// Tests of one history-sync task: the order of its effects (stored before
// the event, the receipt last), the blob's source, its bounds and the
// ways a task ends early.
#include "ferrule/src/history_sync/process_history_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/src/history_sync/tests/history_sync_fixture.h"

namespace ferrule::history_sync::test {
namespace {

using ferrule::ferroschema::HistorySync;

/// A history with the own push name, an NCT salt, one LID/phone pair and
/// two one-to-one chats with tokens (one phone-number chat, one LID chat),
/// the first with a message that carries a secret.
std::string phs_history() {
  HistorySync history;
  history.set_sync_type(HistorySync::SYNC_TYPE_2);
  auto* own = history.add_push_names();
  own->set_jid("15550001@u.zaravuzu.net");
  own->set_push_name("Desk Name");
  history.set_nct_salt("salty");
  auto* pair = history.add_lid_pn_mappings();
  pair->set_pn_jid("15550002@u.zaravuzu.net");
  pair->set_lid_jid("900002@lid");
  auto* chat = history.add_conversations();
  chat->set_id("15550003@u.zaravuzu.net");
  chat->set_tc_token("tok3");
  chat->set_tc_token_timestamp(70);
  chat->set_tc_token_sender_timestamp(80);
  auto* message = chat->add_messages()->mutable_message();
  message->mutable_key()->set_id("M1");
  message->mutable_key()->set_remote_jid("15550003@u.zaravuzu.net");
  message->set_message_secret(std::string(32, 's'));
  message->set_message_timestamp(1'700'000'000);
  auto* lid_chat = history.add_conversations();
  lid_chat->set_id("900004@lid");
  lid_chat->set_tc_token("tok4");
  lid_chat->set_tc_token_timestamp(71);
  auto* unknown_chat = history.add_conversations();
  unknown_chat->set_id("15550005@u.zaravuzu.net");
  unknown_chat->set_tc_token("tok5");
  unknown_chat->set_tc_token_timestamp(72);
  return history.SerializePartialAsString();
}

HistorySyncTask phs_task(std::optional<SharedBytes> inline_payload,
                         std::optional<std::uint64_t> file_length = {}) {
  HistorySyncTask task;
  task.message_id = "HS1";
  task.notification.direct_path = "/v/t62/blob";
  task.notification.media_key = Bytes(32, 1);
  task.notification.file_enc_sha256 = Bytes(32, 2);
  task.notification.file_length = file_length;
  task.notification.sync_type = HistorySyncType::Recent;
  task.notification.chunk_order = 3;
  task.notification.progress = 40;
  task.notification.peer_data_request_session_id = "pdo-1";
  task.inline_payload = std::move(inline_payload);
  return task;
}

std::size_t phs_index(const std::vector<std::string>& steps, const std::string& step) {
  const auto found = std::find(steps.begin(), steps.end(), step);
  return found == steps.end() ? steps.size() : static_cast<std::size_t>(found - steps.begin());
}

bool phs_has_prefix(const std::vector<std::string>& steps, const std::string& prefix) {
  return std::any_of(steps.begin(), steps.end(),
                     [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

class ProcessHistorySyncTest : public HistorySyncFixture {};

TEST_F(ProcessHistorySyncTest, InlineBlobIsAppliedStoredPublishedAndOnlyThenConfirmed) {
  known_lids_["15550003"] = "900003";
  const SharedBytes blob(hs_deflate(phs_history()));
  run(phs_task(blob));

  const auto steps = journal_->copy();
  EXPECT_FALSE(phs_has_prefix(steps, "download:"));  // inline wins over the direct path
  // Every effect, then the event, then the receipt, last of all.
  const std::vector<std::string> effects = {"push_name:Desk Name",  "mapping:900002=15550002",
                                            "token:900003:tok3:70", "sender_ts:900003:80",
                                            "token:900004:tok4:71", "secrets:1",
                                            "save_device"};
  const auto event_at = phs_index(steps, "event");
  ASSERT_LT(event_at, steps.size());
  for (const auto& effect : effects) {
    SCOPED_TRACE(effect);
    EXPECT_LT(phs_index(steps, effect), event_at);
  }
  EXPECT_EQ(steps.back(), "receipt:HS1:hist_sync");
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "receipt:HS1:hist_sync"), 1);

  // The device record holds the salt and the name, and was saved with them.
  ASSERT_TRUE(store_->saved.has_value());
  EXPECT_EQ(store_->saved->push_name, "Desk Name");
  ASSERT_TRUE(store_->saved->nct_salt.has_value());
  EXPECT_EQ(*store_->saved->nct_salt, (Bytes{'s', 'a', 'l', 't', 'y'}));
  ASSERT_EQ(store_->secrets.size(), 1U);
  EXPECT_EQ(store_->secrets[0].msg_id, "M1");

  ASSERT_EQ(recorder_->events.size(), 1U);
  const auto& event = recorder_->events[0];
  EXPECT_TRUE(event.compressed_blob.shares_buffer_with(blob));
  EXPECT_EQ(event.decompressed_size, phs_history().size());
  EXPECT_EQ(event.chunk_order, 3U);
  EXPECT_EQ(event.progress, 40U);
  EXPECT_EQ(event.sync_type, 3U);
  EXPECT_EQ(event.peer_data_request_session_id, "pdo-1");
  EXPECT_EQ(last_size_, blob.size());
}

TEST_F(ProcessHistorySyncTest, DownloadedBlobGetsACappedSizeHint) {
  const struct {
    std::optional<std::uint64_t> file_length;
    std::string expected;
  } cases[] = {
      {std::nullopt, "download:0"},
      {4096, "download:4096"},
      {100ULL << 20, "download:67108864"},
  };
  download_blob_ = hs_deflate(phs_history());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    journal_->steps.clear();
    run(phs_task(std::nullopt, c.file_length));
    const auto steps = journal_->copy();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), c.expected);
    EXPECT_EQ(steps.back(), "receipt:HS1:hist_sync");
    EXPECT_EQ(last_size_, download_blob_.size());
  }
}

TEST_F(ProcessHistorySyncTest, TasksThatEndEarlyLeaveNoEffectAndSendNoReceipt) {
  enum class Early { DownloadFails, NotRunning, Disconnected, StoppedDuringDownload };
  const struct {
    const char* name;
    Early how;
  } cases[] = {
      {"download fails", Early::DownloadFails},
      {"not running at the start", Early::NotRunning},
      {"disconnected before the download", Early::Disconnected},
      {"stopped during the download (checked after parse)", Early::StoppedDuringDownload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_->steps.clear();
    download_error_.reset();
    on_download_ = nullptr;
    client_->set_running(true);
    client_->set_connected(true);
    download_blob_ = hs_deflate(phs_history());
    switch (c.how) {
      case Early::DownloadFails:
        download_error_ = "host said no";
        break;
      case Early::NotRunning:
        client_->set_running(false);
        break;
      case Early::Disconnected:
        client_->set_connected(false);
        break;
      case Early::StoppedDuringDownload:
        on_download_ = [this] { client_->set_running(false); };
        break;
    }
    run(phs_task(std::nullopt));
    const auto steps = journal_->copy();
    for (const auto& step : steps) EXPECT_EQ(step.rfind("download:", 0), 0U) << step;
    EXPECT_TRUE(recorder_->events.empty());
  }
  client_->set_running(true);
  client_->set_connected(true);
}

TEST_F(ProcessHistorySyncTest, ADecompressionBombIsRefusedWithinTheInflateBound) {
  settings_.scan_limits.max_decompressed = 1 << 20;
  HistorySync history;
  history.set_sync_type(HistorySync::SYNC_TYPE_2);
  history.set_nct_salt(std::string(8 << 20, '\0'));  // 8 MiB of zeros: a few KiB compressed
  const SharedBytes bomb(hs_deflate(history.SerializePartialAsString()));
  ASSERT_LT(bomb.size(), 64U * 1024);
  run(phs_task(bomb));
  const auto steps = journal_->copy();
  // Nothing applied, no event; the unusable chunk is confirmed.
  EXPECT_EQ(steps, std::vector<std::string>{"receipt:HS1:hist_sync"});
  EXPECT_TRUE(recorder_->events.empty());
  EXPECT_FALSE(persistence_->device_snapshot()->nct_salt.has_value());
}

TEST_F(ProcessHistorySyncTest, ALargeBlobIsScannedOnTheBlockingPool) {
  // Incompressible bytes keep the compressed blob above 256 KiB.
  std::string noise(300 * 1024, '\0');
  std::mt19937 generator(7);
  for (auto& byte : noise) byte = static_cast<char>(generator());
  HistorySync history;
  history.set_sync_type(HistorySync::SYNC_TYPE_2);
  history.set_nct_salt(noise);
  const SharedBytes blob(hs_deflate(history.SerializePartialAsString()));
  ASSERT_GE(blob.size(), 256U * 1024);
  run(phs_task(blob));
  ASSERT_EQ(recorder_->events.size(), 1U);
  EXPECT_EQ(persistence_->device_snapshot()->nct_salt->size(), noise.size());
  EXPECT_EQ(journal_->copy().back(), "receipt:HS1:hist_sync");
}

TEST_F(ProcessHistorySyncTest, SecretsAreSeededOnlyWhenTheSettingAndPolicyAllow) {
  settings_.seed_msg_secrets_from_history = false;
  run(phs_task(SharedBytes(hs_deflate(phs_history()))));
  EXPECT_FALSE(phs_has_prefix(journal_->copy(), "secrets:"));
  EXPECT_EQ(recorder_->events.size(), 1U);  // the rest went on
}

class ProcessHistorySyncWithoutPnTest : public HistorySyncFixture {
 protected:
  ProcessHistorySyncWithoutPnTest() { with_pn_ = false; }
};

TEST_F(ProcessHistorySyncWithoutPnTest, NoOwnPhoneNumberMeansNoOwnUserAndNoPushName) {
  run(phs_task(SharedBytes(hs_deflate(phs_history()))));
  const auto steps = journal_->copy();
  EXPECT_FALSE(phs_has_prefix(steps, "push_name:"));
  EXPECT_EQ(recorder_->events.size(), 1U);
  EXPECT_EQ(steps.back(), "receipt:HS1:hist_sync");
}

class ProcessHistorySyncDisabledTest : public HistorySyncFixture {
 protected:
  ProcessHistorySyncDisabledTest() { policy_ = ferrule::ferrobase::history_sync::MsgSecretPolicy::Disabled; }
};

TEST_F(ProcessHistorySyncDisabledTest, PolicyDisabledWritesNoSecrets) {
  settings_.seed_msg_secrets_from_history = true;
  run(phs_task(SharedBytes(hs_deflate(phs_history()))));
  EXPECT_FALSE(phs_has_prefix(journal_->copy(), "secrets:"));
  EXPECT_EQ(journal_->copy().back(), "receipt:HS1:hist_sync");
}

}  // namespace
}  // namespace ferrule::history_sync::test
