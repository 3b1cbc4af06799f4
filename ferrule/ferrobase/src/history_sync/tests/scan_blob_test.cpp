#include "ferrule/ferrobase/src/history_sync/scan_blob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/common.pb.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"
#include "ferrule/ferrobase/src/history_sync/tests/history_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::ferrobase::history_sync {
namespace {

using namespace testing;  // NOLINT: the fixture's builders
using ferroschema::Conversation;
using ferroschema::HistorySync;
using ::testing::Contains;
using ::testing::ElementsAre;

constexpr std::int64_t kScanBlobNow = 1'800'000'000;

HistoryMsgSecretSink full_sink(std::size_t max_entries = HistoryMsgSecretSink::kDefaultMaxEntries) {
  return HistoryMsgSecretSink(MsgSecretPolicy::Full, true, kScanBlobNow, {}, std::nullopt, std::nullopt, max_entries);
}

// One history message with an id and a 32-byte secret, as conversation bytes.
// With a key participant, so that it places a sender in any chat.
std::string message_bytes(std::string_view id) {
  ferroschema::HistorySyncMessage entry;
  entry.mutable_message()->mutable_key()->set_id(std::string(id));
  entry.mutable_message()->mutable_key()->set_participant(jid_text("5550009", JidServer::Pn));
  entry.mutable_message()->set_message_secret(secret_of('s'));
  return entry.SerializePartialAsString();
}

void add_message(Conversation& conversation, std::string_view id) {
  conversation.add_messages()->ParseFromString(message_bytes(id));
}

std::string conversation_bytes(const Conversation& conversation) {
  return len_field(2, conversation.SerializePartialAsString());
}

struct Scanned {
  std::expected<HistorySyncSummary, HistorySyncError> summary;
  std::vector<SecretEntry> entries;
};

Scanned scan(const std::string& inflated, std::optional<std::string> own_user = std::nullopt,
             const ScanLimits& limits = {}) {
  auto sink = full_sink();
  auto summary = scan_blob(blob_of(inflated), std::move(own_user), sink, limits);
  return {std::move(summary), std::move(sink).into_entries()};
}

TEST(ScanBlob, AnEmptyStreamGivesAnEmptySummary) {
  const auto scanned = scan("");
  ASSERT_TRUE(scanned.summary.has_value());
  EXPECT_EQ(scanned.summary->conversation_count, 0U);
  EXPECT_TRUE(scanned.summary->tc_tokens.empty());
  EXPECT_TRUE(scanned.summary->lid_pn_mappings.empty());
  EXPECT_FALSE(scanned.summary->own_push_name);
  EXPECT_FALSE(scanned.summary->nct_salt);
  EXPECT_EQ(scanned.summary->decompressed_size, 0U);
}

TEST(ScanBlob, HandsTheSameBlobBackAndCountsInflatedBytes) {
  HistorySync history;
  history.set_sync_type(HistorySync::SYNC_TYPE_2);
  history.set_nct_salt("salt");
  const std::string inflated = history.SerializePartialAsString();
  const binary::SharedBytes blob = blob_of(inflated);
  auto sink = full_sink();
  const auto summary = scan_blob(blob, std::nullopt, sink);
  ASSERT_TRUE(summary.has_value());
  EXPECT_TRUE(summary->blob.shares_buffer_with(blob));
  EXPECT_EQ(summary->blob.size(), blob.size());
  EXPECT_EQ(summary->decompressed_size, inflated.size());
  EXPECT_NE(binary::ZlibPool::idle(), nullptr);  // the inflater went back to the pool
}

TEST(ScanBlob, TokensNeedAOneToOneChatATokenAndItsTimestamp) {
  const struct {
    const char* name;
    std::string chat;
    bool timestamp;
    bool sender_timestamp;
    bool recorded;
  } cases[] = {
      {"a user-server chat", jid_text("5550002", JidServer::Pn), true, true, true},
      {"a LID chat without sender time", jid_text("900002", JidServer::Lid), true, false, true},
      {"a group chat", jid_text("120363", JidServer::Group), true, true, false},
      {"a newsletter", jid_text("1203", JidServer::Newsletter), true, true, false},
      {"a bot chat", jid_text("1", JidServer::Bot), true, true, false},
      {"no token timestamp", jid_text("5550002", JidServer::Pn), false, true, false},
      {"a chat id that is no JID", "not a jid", true, false, true},
  };
  for (const auto& c : cases) {
    Conversation conversation;
    conversation.set_id(c.chat);
    conversation.set_tc_token("tok");
    if (c.timestamp) conversation.set_tc_token_timestamp(77);
    if (c.sender_timestamp) conversation.set_tc_token_sender_timestamp(88);
    const auto scanned = scan(conversation_bytes(conversation));
    ASSERT_TRUE(scanned.summary.has_value()) << c.name;
    if (!c.recorded) {
      EXPECT_TRUE(scanned.summary->tc_tokens.empty()) << c.name;
      continue;
    }
    const HistoryTcToken expected{c.chat, Bytes{'t', 'o', 'k'}, 77,
                                  c.sender_timestamp ? std::optional<std::uint64_t>(88) : std::nullopt};
    EXPECT_THAT(scanned.summary->tc_tokens, ElementsAre(expected)) << c.name;
  }
}

TEST(ScanBlob, ConversationsGiveAPairOnlyWhenBothJidsAreKnown) {
  const std::string pn_chat = jid_text("5550002", JidServer::Pn);
  const std::string lid_chat = jid_text("900002", JidServer::Lid);
  const auto pair = [](std::string_view lid, std::string_view pn) {
    return LidPnEntry{binary::CompactText(lid), binary::CompactText(pn), true};
  };
  const struct {
    const char* name;
    std::string chat;
    std::optional<std::string> pn;
    std::optional<std::string> lid;
    std::vector<LidPnEntry> pairs;
  } cases[] = {
      {"a user-server chat alone", pn_chat, std::nullopt, std::nullopt, {}},
      {"a user-server chat with its LID", pn_chat, std::nullopt, lid_chat, {pair("900002", "5550002")}},
      {"a LID chat with its phone number", lid_chat, pn_chat, std::nullopt, {pair("900002", "5550002")}},
      {"a group with both", jid_text("1", JidServer::Group), pn_chat, lid_chat, {pair("900002", "5550002")}},
  };
  for (const auto& c : cases) {
    Conversation conversation;
    conversation.set_id(c.chat);
    if (c.pn) conversation.set_pn_jid(*c.pn);
    if (c.lid) conversation.set_lid_jid(*c.lid);
    const auto scanned = scan(conversation_bytes(conversation));
    ASSERT_TRUE(scanned.summary.has_value()) << c.name;
    EXPECT_EQ(scanned.summary->lid_pn_mappings, c.pairs) << c.name;
  }
  // A LID field that is not text is ignored; the chat id does not stand in.
  const auto bad_lid = scan(len_field(2, len_field(1, pn_chat) + len_field(42, "\xff")));
  ASSERT_TRUE(bad_lid.summary.has_value());
  EXPECT_TRUE(bad_lid.summary->lid_pn_mappings.empty());
}

TEST(ScanBlob, MessagesCountOnlyAfterTheChatId) {
  const std::string chat = jid_text("5550002", JidServer::Pn);
  // Messages before the id, the id, messages after it.
  const std::string conversation = len_field(2, message_bytes("EARLY")) + len_field(1, chat) +
                                   len_field(2, message_bytes("LATE1")) + len_field(2, message_bytes("LATE2"));
  const auto scanned = scan(len_field(2, conversation));
  ASSERT_TRUE(scanned.summary.has_value());
  ASSERT_EQ(scanned.entries.size(), 2U);
  EXPECT_EQ(scanned.entries[0].msg_id, "LATE1");
  EXPECT_EQ(scanned.entries[1].msg_id, "LATE2");
  EXPECT_EQ(*scanned.entries[0].chat, chat);
}

TEST(ScanBlob, AMessageNeedingAFullDecodeIsStillCollected) {
  // An unknown group field in the stored record sends it to the full decoder.
  ferroschema::HistorySyncMessage entry;
  entry.mutable_message()->mutable_key()->set_id("SLOW");
  entry.mutable_message()->set_message_secret(secret_of('s'));
  const std::string message = len_field(1, entry.message().SerializePartialAsString() + len_field(2, "") +
                                               len_field(2, ""));
  const std::string conversation = len_field(1, jid_text("5550002", JidServer::Pn)) + len_field(2, message);
  const auto scanned = scan(len_field(2, conversation));
  ASSERT_TRUE(scanned.summary.has_value());
  ASSERT_EQ(scanned.entries.size(), 1U);
  EXPECT_EQ(scanned.entries[0].msg_id, "SLOW");
}

TEST(ScanBlob, AnUndecodableMessageIsSkippedAndTheRestKept) {
  // An unclosed group sends the message to the full decoder, which refuses it.
  const std::string bad = len_field(1, len_field(1, len_field(3, "BAD")) + len_field(49, secret_of('s')) + tag(900, 3));
  const std::string conversation = len_field(1, jid_text("5550002", JidServer::Pn)) + len_field(2, bad) +
                                   len_field(2, message_bytes("OK"));
  const auto scanned = scan(len_field(2, conversation));
  ASSERT_TRUE(scanned.summary.has_value());
  ASSERT_EQ(scanned.entries.size(), 1U);
  EXPECT_EQ(scanned.entries[0].msg_id, "OK");
}

TEST(ScanBlob, ABrokenConversationCostsOnlyItself) {
  testkit::support::LogCapture log("ferrobase::history_sync");
  const std::string chat = jid_text("5550002", JidServer::Pn);
  const std::string lid = jid_text("900002", JidServer::Lid);
  const struct {
    const char* name;
    std::string broken;
    std::size_t entries_from_broken;
  } cases[] = {
      // What came before the bad field is still used: one message, the pair.
      {"an 11-byte varint", len_field(1, chat) + len_field(42, lid) + len_field(2, message_bytes("A")) + tag(22, 0) +
                                overlong_varint(),
       1},
      {"a length past the end", len_field(1, chat) + len_field(42, lid) + len_field(2, message_bytes("A")) +
                                    tag(21, 2) + varint(99),
       1},
      {"a group marker", len_field(1, chat) + len_field(42, lid) + len_field(2, message_bytes("A")) + tag(30, 3), 1},
      {"a chat id that is not text abandons everything", len_field(2, message_bytes("X")) + len_field(1, "\xff") +
                                                            len_field(42, lid),
       0},
  };
  for (const auto& c : cases) {
    Conversation good;
    good.set_id(jid_text("5550003", JidServer::Pn));
    add_message(good, "GOOD");
    const auto scanned = scan(len_field(2, c.broken) + conversation_bytes(good));
    ASSERT_TRUE(scanned.summary.has_value()) << c.name;
    EXPECT_EQ(scanned.summary->conversation_count, 2U) << c.name;
    EXPECT_EQ(scanned.entries.size(), c.entries_from_broken + 1) << c.name;
    EXPECT_EQ(scanned.entries.back().msg_id, "GOOD") << c.name;
    EXPECT_EQ(scanned.summary->lid_pn_mappings.size(), c.entries_from_broken) << c.name;
  }
  EXPECT_THAT(log.lines(), Contains("warning Unknown wire type 3 in history sync, cannot skip"));
}

TEST(ScanBlob, ABrokenTopLevelFieldFailsTheScanButTheSinkKeepsItsEntries) {
  Conversation good;
  good.set_id(jid_text("5550003", JidServer::Pn));
  add_message(good, "GOOD");
  auto sink = full_sink();
  const auto summary = scan_blob(blob_of(conversation_bytes(good) + tag(9, 0) + overlong_varint()), std::nullopt, sink);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(error_text(summary.error()), "truncated or overlong varint");
  EXPECT_EQ(sink.size(), 1U);
  EXPECT_NE(binary::ZlibPool::idle(), nullptr);  // the inflater went back on the error path too
}

TEST(ScanBlob, TopLevelListsPushNamesAndSalt) {
  HistorySync history;
  history.set_sync_type(HistorySync::SYNC_TYPE_0);
  auto* other = history.add_push_names();
  other->set_jid(jid_text("5550001", JidServer::Group));
  other->set_push_name("Group");
  auto* mine = history.add_push_names();
  mine->set_jid(jid_text("5550001", JidServer::Pn));
  mine->set_push_name("Me");
  auto* later = history.add_push_names();
  later->set_jid("5550001");
  later->set_push_name("Later");
  auto* mapping = history.add_lid_pn_mappings();
  mapping->set_pn_jid(jid_text("5550002", JidServer::Pn));
  mapping->set_lid_jid(jid_text("900002", JidServer::Lid));
  std::string inflated = history.SerializePartialAsString();
  inflated += len_field(19, "first") + len_field(19, "") + len_field(19, "second") + len_field(19, "");
  inflated += varint_field(19, 5);  // a salt of the wrong wire type is passed over
  const auto scanned = scan(inflated, "5550001");
  ASSERT_TRUE(scanned.summary.has_value());
  EXPECT_EQ(scanned.summary->own_push_name, "Me");
  EXPECT_EQ(scanned.summary->nct_salt, (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
  EXPECT_EQ(scanned.summary->lid_pn_mappings,
            (std::vector<LidPnEntry>{{binary::CompactText("900002"), binary::CompactText("5550002"), false}}));
  EXPECT_FALSE(scan(inflated).summary->own_push_name);  // no own user given
}

TEST(ScanBlob, MappingListPairsBeatConversationPairs) {
  const std::string a_lid = jid_text("A", JidServer::Lid);
  const std::string b_lid = jid_text("B", JidServer::Lid);
  Conversation first;
  first.set_id(a_lid);
  first.set_pn_jid(jid_text("1", JidServer::Pn));
  Conversation second;
  second.set_id(b_lid);
  second.set_pn_jid(jid_text("2", JidServer::Pn));
  HistorySync mapping_list;
  auto* mapping = mapping_list.add_lid_pn_mappings();
  mapping->set_pn_jid(jid_text("2", JidServer::Pn));
  mapping->set_lid_jid(a_lid);
  const auto scanned =
      scan(conversation_bytes(first) + mapping_list.SerializePartialAsString() + conversation_bytes(second));
  ASSERT_TRUE(scanned.summary.has_value());
  EXPECT_EQ(scanned.summary->lid_pn_mappings,
            (std::vector<LidPnEntry>{{binary::CompactText("A"), binary::CompactText("2"), false}}));
}

TEST(ScanBlob, CollectedListsAreCapped) {
  std::string inflated;
  for (int i = 0; i < 5; ++i) {
    Conversation conversation;
    conversation.set_id(jid_text("555000" + std::to_string(i), JidServer::Pn));
    conversation.set_lid_jid(jid_text("90000" + std::to_string(i), JidServer::Lid));
    conversation.set_tc_token("tok");
    conversation.set_tc_token_timestamp(1);
    inflated += conversation_bytes(conversation);
  }
  testkit::support::LogCapture log("ferrobase::history_sync");
  const auto scanned = scan(inflated, std::nullopt, {.max_tc_tokens = 2, .max_lid_pn_mappings = 3});
  EXPECT_THAT(log.lines(), Contains("warning History sync blob exceeded the collection limits: dropped 5 token or "
                                    "mapping entries and 0 message secrets"));
  ASSERT_TRUE(scanned.summary.has_value());
  EXPECT_EQ(scanned.summary->tc_tokens.size(), 2U);
  EXPECT_EQ(scanned.summary->lid_pn_mappings.size(), 3U);
  EXPECT_EQ(scanned.summary->dropped_entries, 5U);
  EXPECT_EQ(scanned.summary->conversation_count, 5U);
}

TEST(ScanBlob, ADecompressionBombFailsAtTheConfiguredLimit) {
  const std::string bomb = len_field(3, std::string(4 * 1024 * 1024, '\0'));
  const auto scanned = scan(bomb, std::nullopt, {.max_decompressed = 1024 * 1024});
  ASSERT_FALSE(scanned.summary.has_value());
  EXPECT_EQ(scanned.summary.error().kind(), HistorySyncError::Kind::DecompressionError);
  EXPECT_EQ(error_text(scanned.summary.error()), "decompressed payload exceeds 1048576 bytes");
}

TEST(ScanBlob, TheEntryListIsPresizedFromProgressAndNeverPastTheHintCap) {
  // 130 messages at the front of a blob whose rest is megabytes of
  // incompressible bytes: projected from the compression progress, the
  // blob would hold far more than the cap, so exactly the cap is reserved.
  Conversation front;
  front.set_id(jid_text("5550002", JidServer::Pn));
  for (int m = 0; m < 130; ++m) add_message(front, "M" + std::to_string(m));
  std::string noise(4 * 1024 * 1024, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (char& c : noise) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(state >> 56);
  }
  auto hinted = full_sink();
  ASSERT_TRUE(scan_blob(blob_of(conversation_bytes(front) + len_field(3, noise)), std::nullopt, hinted).has_value());
  EXPECT_EQ(hinted.size(), 130U);
  EXPECT_EQ(hinted.capacity(), kMaxEntryHint);
}

TEST(ScanBlob, TheSinkCapHoldsWhateverTheBlobCarries) {
  std::string inflated;
  for (int c = 0; c < 40; ++c) {
    Conversation conversation;
    conversation.set_id(jid_text("55500" + std::to_string(c), JidServer::Pn));
    for (int m = 0; m < 10; ++m) add_message(conversation, "M" + std::to_string(m));
    inflated += conversation_bytes(conversation);
  }
  testkit::support::LogCapture log("ferrobase::history_sync");
  auto small = full_sink(50);
  ASSERT_TRUE(scan_blob(blob_of(inflated), std::nullopt, small).has_value());
  EXPECT_EQ(small.size(), 50U);
  EXPECT_EQ(small.dropped(), 350U);
  EXPECT_THAT(log.lines(), Contains("warning History sync blob exceeded the collection limits: dropped 0 token or "
                                    "mapping entries and 350 message secrets"));
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
