// One realistic compressed history payload built with the schema's own
// classes: a LID chat and a phone-number chat with stored messages (plain,
// poll inside a wrapper, forwarded, without a secret), the mapping list and
// the push names. The scan must find the LID/phone pairs (mapping list over
// conversation), the own push name, and exactly the secrets worth keeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"
#include "ferrule/ferrobase/src/history_sync/scan_blob.h"
#include "ferrule/ferrobase/src/history_sync/tests/history_fixture.h"
#include "ferrule/ferroschema/proto/common.pb.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"

namespace ferrule::ferrobase::history_sync {
namespace {

using namespace testing;  // NOLINT: the fixture's builders
using ferroschema::Conversation;
using ferroschema::HistorySync;

constexpr std::int64_t kPayloadNow = 1'800'000'000;

void hp_add_message(Conversation& conversation, const std::string& id, char secret_fill,
                    void (*shape)(ferroschema::Message&) = nullptr) {
  auto* record = conversation.add_messages()->mutable_message();
  record->mutable_key()->set_remote_jid(conversation.id());
  record->mutable_key()->set_id(id);
  record->set_message_timestamp(1'700'000'000);
  if (secret_fill != 0) record->set_message_secret(std::string(32, secret_fill));
  auto* message = record->mutable_message();
  message->set_conversation("text of " + id);
  if (shape != nullptr) shape(*message);
}

TEST(HistoryPayloadFixture, PairsSecretsAndThePushNameComeOutOfOneCompressedPayload) {
  HistorySync history;
  history.set_sync_type(HistorySync::SYNC_TYPE_0);

  // A chat addressed by its LID that names its phone number (field 39).
  auto* lid_chat = history.add_conversations();
  lid_chat->set_id(jid_text("900001", JidServer::Lid));
  lid_chat->set_pn_jid(jid_text("5550001", JidServer::Pn));
  hp_add_message(*lid_chat, "PLAIN1", 'a');
  hp_add_message(*lid_chat, "POLL1", 'b', [](ferroschema::Message& m) {
    m.clear_conversation();
    m.mutable_ephemeral_message()->mutable_message()->mutable_poll_creation_message_v3()->set_name("Lunch?");
  });
  hp_add_message(*lid_chat, "FWD1", 'c', [](ferroschema::Message& m) {
    m.clear_conversation();
    m.mutable_extended_text_message()->set_text("forwarded");
    m.mutable_extended_text_message()->mutable_context_info()->set_is_forwarded(true);
  });
  hp_add_message(*lid_chat, "NOSECRET", 0);

  // A phone-number chat that names its LID (field 42); the mapping list
  // below gives that phone number another LID and wins.
  auto* pn_chat = history.add_conversations();
  pn_chat->set_id(jid_text("5550002", JidServer::Pn));
  pn_chat->set_lid_jid(jid_text("900777", JidServer::Lid));
  hp_add_message(*pn_chat, "PLAIN2", 'd', [](ferroschema::Message& m) {
    m.mutable_message_context_info()->set_message_secret(std::string(32, 'x'));  // field 49 wins
  });

  auto* mapping = history.add_lid_pn_mappings();
  mapping->set_pn_jid(jid_text("5550002", JidServer::Pn, 7));
  mapping->set_lid_jid(jid_text("900002", JidServer::Lid));

  auto* other_name = history.add_push_names();
  other_name->set_jid(jid_text("5550001", JidServer::Pn));
  other_name->set_push_name("Alice");
  auto* own_name = history.add_push_names();
  own_name->set_jid(jid_text("5550099", JidServer::Pn, 4));
  own_name->set_push_name("Me myself");

  const std::string inflated = history.SerializePartialAsString();
  HistoryMsgSecretSink sink(MsgSecretPolicy::Full, true, kPayloadNow, {}, std::nullopt, std::nullopt);
  const auto summary = scan_blob(blob_of(inflated), std::string("5550099"), sink);
  ASSERT_TRUE(summary.has_value()) << error_text(summary.error());
  const auto entries = std::move(sink).into_entries();

  EXPECT_EQ(summary->conversation_count, 2U);
  EXPECT_EQ(summary->decompressed_size, inflated.size());
  EXPECT_EQ(summary->own_push_name, "Me myself");
  EXPECT_EQ(
      summary->lid_pn_mappings,
      (std::vector<LidPnEntry>{{binary::CompactText("900001"), binary::CompactText("5550001"), true},
                               {binary::CompactText("900002"), binary::CompactText("5550002"), false}}));

  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.msg_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"PLAIN1", "POLL1", "PLAIN2"}));
  ASSERT_EQ(entries.size(), 3U);
  std::array<std::uint8_t, 32> secret_a{};
  secret_a.fill('a');
  EXPECT_EQ(entries[0].secret, secret_a);
  EXPECT_EQ(entries[2].secret[0], 'd');
  EXPECT_EQ(*entries[0].chat, jid_text("900001", JidServer::Lid));
  EXPECT_EQ(*entries[2].chat, jid_text("5550002", JidServer::Pn));

  // The same payload cut before its end marker fails and finds nothing.
  HistoryMsgSecretSink cut_sink(MsgSecretPolicy::Full, true, kPayloadNow, {}, std::nullopt, std::nullopt);
  const auto cut = scan_blob(blob_of(inflated, /*finish=*/false), std::string("5550099"), cut_sink);
  ASSERT_FALSE(cut.has_value());
  EXPECT_NE(error_text(cut.error()).find("zlib stream truncated (missing terminator)"), std::string::npos)
      << error_text(cut.error());
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
