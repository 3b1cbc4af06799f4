#include "ferrule/ferrobase/src/history_sync/message_summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ferrule/ferroschema/proto/bot.pb.h"
#include "ferrule/ferroschema/proto/common.pb.h"
#include "ferrule/ferroschema/proto/content.pb.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/ferrobase/src/history_sync/decoded_message_rules.h"
#include "ferrule/ferrobase/src/history_sync/tests/history_fixture.h"

namespace ferrule::ferrobase::history_sync {
namespace {

using namespace testing;  // NOLINT: the fixture's builders
using ferroschema::HistorySyncMessage;
using ferroschema::Message;
using Kind = MessageSummary::Kind;

// A history message with a key id, a timestamp and (unless told) a secret
// in field 49; `edit` shapes its content.
HistorySyncMessage history_message(const std::function<void(ferroschema::WebMessageInfo&)>& edit) {
  HistorySyncMessage entry;
  auto& record = *entry.mutable_message();
  record.mutable_key()->set_id("ID1");
  record.mutable_key()->set_from_me(true);
  record.mutable_key()->set_participant("kp");
  record.set_participant("p");
  record.set_message_timestamp(1234);
  record.set_message_secret(secret_of('s'));
  edit(record);
  return entry;
}

ByteView wire_bytes(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// The verdict of the slow path on the same bytes.
std::optional<HistoryMessageInfo> decoded_summary(const std::string& wire, HistorySyncMessage& decoded) {
  if (!ferroschema::decode_history_sync_message_entry(wire_bytes(wire), decoded)) return std::nullopt;
  return summarize_decoded(decoded);
}

std::string describe(const HistoryMessageInfo& info) {
  return std::string(info.message_id) + "|" + std::string(as_chars(info.message_secret)) + "|" +
         std::to_string(info.timestamp.value_or(-1)) + "|" + std::string(info.key_participant.value_or("-")) + "|" +
         std::string(info.participant.value_or("-")) + "|" + (info.from_me ? "me" : "them") + "|" +
         std::to_string(static_cast<int>(info.message_class)) + "|" + (info.bot_flag ? "bot" : "-");
}

Message* wrap_ephemeral(Message& outer) { return outer.mutable_ephemeral_message()->mutable_message(); }

struct SummaryCase {
  const char* name;
  std::function<void(ferroschema::WebMessageInfo&)> edit;
  Kind kind;
  MessageClass message_class = MessageClass::Text;
  bool bot = false;
};

const SummaryCase kCases[] = {
    {"a secret in field 49 and no message at all", [](auto&) {}, Kind::Found},
    {"no secret anywhere", [](auto& r) { r.clear_message_secret(); }, Kind::Skip},
    {"the secret from the message context info",
     [](auto& r) {
       r.clear_message_secret();
       r.mutable_message()->mutable_message_context_info()->set_message_secret(secret_of('c'));
     },
     Kind::Found},
    {"a secret only in a wrapped message's context info does not count",
     [](auto& r) {
       r.clear_message_secret();
       wrap_ephemeral(*r.mutable_message())->mutable_message_context_info()->set_message_secret(secret_of('c'));
     },
     Kind::Skip},
    {"no key id", [](auto& r) { r.mutable_key()->clear_id(); }, Kind::Skip},
    {"a key id that is not UTF-8", [](auto& r) { r.mutable_key()->set_id("\xff\xfe"); }, Kind::Skip},
    {"a forwarded text inside an ephemeral wrapper",
     [](auto& r) {
       wrap_ephemeral(*r.mutable_message())->mutable_extended_text_message()->mutable_context_info()->set_is_forwarded(
           true);
     },
     Kind::Skip},
    {"a text inside an ephemeral wrapper that is not forwarded",
     [](auto& r) {
       wrap_ephemeral(*r.mutable_message())->mutable_extended_text_message()->mutable_context_info()->set_is_forwarded(
           false);
     },
     Kind::Found},
    {"a forwarded image at the top",
     [](auto& r) { r.mutable_message()->mutable_image_message()->mutable_context_info()->set_is_forwarded(true); },
     Kind::Skip},
    {"an event inside a device-sent wrapper",
     [](auto& r) { r.mutable_message()->mutable_device_sent_message()->mutable_message()->mutable_event_message(); },
     Kind::Found, MessageClass::PollOrEvent},
    {"a third-version poll inside view-once",
     [](auto& r) {
       r.mutable_message()->mutable_view_once_message()->mutable_message()->mutable_poll_creation_message_v3();
     },
     Kind::Found, MessageClass::PollOrEvent},
    {"a fourth-version poll is no poll here",
     [](auto& r) { r.mutable_message()->mutable_poll_creation_message_v4(); }, Kind::Found, MessageClass::Text},
    {"an empty wrapper is passed over for the next",
     [](auto& r) {
       r.mutable_message()->mutable_device_sent_message();
       r.mutable_message()->mutable_edited_message()->mutable_message()->mutable_poll_creation_message();
     },
     Kind::Found, MessageClass::PollOrEvent},
    {"bot metadata in the outer context info of an ephemeral message",
     [](auto& r) {
       r.mutable_message()->mutable_message_context_info()->mutable_bot_metadata()->set_persona_id("x");
       wrap_ephemeral(*r.mutable_message())->mutable_conversation();
     },
     Kind::Found, MessageClass::Text, true},
    {"bot metadata in the innermost context info",
     [](auto& r) {
       wrap_ephemeral(*r.mutable_message())->mutable_message_context_info()->mutable_bot_metadata();
     },
     Kind::Found, MessageClass::Text, true},
};

TEST(SummarizeMessage, FastAndDecodedPathsAgreeOnEveryCase) {
  for (const auto& c : kCases) {
    const std::string wire = history_message(c.edit).SerializeAsString();
    const MessageSummary fast = summarize_message(wire_bytes(wire));
    HistorySyncMessage decoded;
    const auto slow = decoded_summary(wire, decoded);
    ASSERT_NE(fast.kind, Kind::NeedsFullDecode) << c.name;
    EXPECT_EQ(fast.kind, c.kind) << c.name;
    EXPECT_EQ(slow.has_value(), c.kind == Kind::Found) << c.name;
    if (c.kind != Kind::Found || !slow) continue;
    EXPECT_EQ(fast.info.message_class, c.message_class) << c.name;
    EXPECT_EQ(fast.info.bot_flag, c.bot) << c.name;
    EXPECT_EQ(describe(fast.info), describe(*slow)) << c.name;
  }
}

TEST(SummarizeMessage, ReadsEveryFieldOfTheRecord) {
  const std::string wire = history_message([](auto&) {}).SerializeAsString();
  const MessageSummary summary = summarize_message(wire_bytes(wire));
  ASSERT_EQ(summary.kind, Kind::Found);
  EXPECT_EQ(describe(summary.info), "ID1|" + secret_of('s') + "|1234|kp|p|me|0|-");
}

TEST(SummarizeMessage, LaterRecordPartsAndKeysWin) {
  // Two record parts: the second key's id and the second secret win; the
  // from-me flag of the first key stays.
  const std::string first = len_field(1, varint_field(2, 1) + len_field(3, "OLD")) + len_field(49, secret_of('a'));
  const std::string second = len_field(1, len_field(3, "NEW")) + len_field(49, secret_of('b'));
  const std::string wire = len_field(1, first) + len_field(1, second);
  const MessageSummary summary = summarize_message(wire_bytes(wire));
  ASSERT_EQ(summary.kind, Kind::Found);
  EXPECT_EQ(summary.info.message_id, "NEW");
  EXPECT_EQ(as_chars(summary.info.message_secret), secret_of('b'));
  EXPECT_TRUE(summary.info.from_me);
  HistorySyncMessage decoded;
  const auto slow = decoded_summary(wire, decoded);
  ASSERT_TRUE(slow);
  EXPECT_EQ(describe(summary.info), describe(*slow));
}

TEST(SummarizeMessage, HardShapesAskForAFullDecodeThatStillFindsTheMessage) {
  Message deep;
  Message* level = &deep;
  for (int i = 0; i < kMaxWrapperDepth + 1; ++i) level = wrap_ephemeral(*level);
  level->mutable_event_message();
  const std::string deep_message = deep.SerializeAsString();
  const std::string record_head = len_field(1, len_field(3, "ID")) + len_field(49, secret_of('s'));
  const struct {
    const char* name;
    std::string wire;
  } cases[] = {
      {"a group field inside the message", len_field(1, record_head + len_field(2, tag(900, 3) + tag(900, 4)))},
      {"the message field twice", len_field(1, record_head + len_field(2, "") + len_field(2, ""))},
      {"more wrapper levels than followed", len_field(1, record_head + len_field(2, deep_message))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summarize_message(wire_bytes(c.wire)).kind, Kind::NeedsFullDecode) << c.name;
    HistorySyncMessage decoded;
    const auto slow = decoded_summary(c.wire, decoded);
    ASSERT_TRUE(slow) << c.name;
    EXPECT_EQ(slow->message_id, "ID") << c.name;
  }
}

TEST(SummarizeMessage, MalformedBytesAreSkipped) {
  const std::string record_head = len_field(1, len_field(3, "ID")) + len_field(49, secret_of('s'));
  const struct {
    const char* name;
    std::string wire;
  } cases[] = {
      {"a length past the end", len_field(1, record_head) + tag(1, 2) + varint(50) + "x"},
      {"an overlong varint", len_field(1, record_head + tag(3, 0) + overlong_varint())},
      {"a timestamp that is not a varint", len_field(1, record_head + len_field(3, "x"))},
      {"a participant that is not UTF-8", len_field(1, record_head + len_field(5, "\xc3"))},
      {"wire type 6 inside the message", len_field(1, record_head + len_field(2, tag(6, 6)))},
      {"field number 0", len_field(1, record_head) + tag(0, 0) + varint(1)},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_message(wire_bytes(c.wire)).kind, Kind::Skip) << c.name;
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
