#include "ferrule/ferrobase/src/history_sync/history_sync_reader.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/common.pb.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/src/history_sync/tests/history_fixture.h"
#include "ferrule/ferrobase/support/logger.h"
#include "testkit/support/log_capture.h"

namespace ferrule::ferrobase::history_sync {
namespace {

using namespace testing;  // NOLINT: the fixture's builders
using ferroschema::Conversation;
using ferroschema::HistorySync;

// A conversation field (number 2) holding a conversation with `id` and
// `messages` text messages.
std::string reader_conversation_field(const std::string& id, int messages = 1) {
  Conversation conversation;
  conversation.set_id(id);
  for (int i = 0; i < messages; ++i) {
    auto* info = conversation.add_messages()->mutable_message();
    info->mutable_key()->set_id(id + "-" + std::to_string(i));
    info->mutable_message()->set_conversation("text " + std::to_string(i));
  }
  return len_field(2, conversation.SerializePartialAsString());
}

// A conversation field whose payload does not decode: the conversation id
// (a string) comes as a varint.
std::string reader_corrupt_conversation_field() { return len_field(2, varint_field(1, 5)); }

std::string reader_push_name_field(const std::string& jid, const std::string& name) {
  HistorySync::PushName push;
  push.set_jid(jid);
  push.set_push_name(name);
  return len_field(7, push.SerializePartialAsString());
}

std::string reader_sync_type_field() { return varint_field(1, 2); }

struct ReaderDrain {
  std::vector<std::string> ids;
  std::optional<HistorySyncError> error;
};

ReaderDrain reader_drain(HistorySyncReader& reader) {
  ReaderDrain out;
  while (true) {
    auto next = reader.next_conversation();
    if (!next) {
      out.error = next.error();
      return out;
    }
    if (!*next) return out;
    out.ids.push_back((*next)->id());
  }
}

struct ReaderStreamCase {
  std::string name;
  std::string inflated;
  HistorySyncReaderLimits limits;
  std::vector<std::string> ids;    // conversations handed out, in order
  std::uint64_t skipped = 0;
  std::string error;               // the stream's error text; empty: reaches the end
  std::vector<std::string> push_names;  // the remainder's push names, in order (on success)

  friend void PrintTo(const ReaderStreamCase& stream_case, std::ostream* os) { *os << stream_case.name; }
};

HistorySyncReaderLimits reader_limits_with(std::size_t conversation, std::size_t rest) {
  HistorySyncReaderLimits limits;
  limits.max_conversation_bytes = conversation;
  limits.max_rest_bytes = rest;
  limits.initial_capacity = 16;  // many small refills
  limits.growth_step = 16;
  return limits;
}

std::vector<ReaderStreamCase> reader_stream_cases() {
  const std::string big_text(4000, 'x');
  return {
      {"NoConversations", reader_sync_type_field() + reader_push_name_field("1@s", "One"), {}, {}, 0, "", {"One"}},
      {"SecondOfThreeCorrupt",
       reader_sync_type_field() + reader_conversation_field("a") + reader_corrupt_conversation_field() +
           reader_conversation_field("c"),
       {}, {"a", "c"}, 1, "", {}},
      {"InterleavedFieldsKeepStreamOrder",
       reader_push_name_field("1@s", "First") + reader_conversation_field("a") + reader_sync_type_field() +
           reader_push_name_field("2@s", "Second") + reader_conversation_field("b", 3) +
           reader_push_name_field("3@s", "Third"),
       reader_limits_with(1 << 20, 1 << 20), {"a", "b"}, 0, "", {"First", "Second", "Third"}},
      {"OversizedConversationIsSkippedWithoutBuffering",
       reader_sync_type_field() + reader_conversation_field("a") + len_field(2, big_text) +
           reader_conversation_field("c"),
       reader_limits_with(256, 1024), {"a", "c"}, 1, "", {}},
      {"HugeAnnouncedConversationLengthIsTruncationNotAllocation",
       reader_sync_type_field() + reader_conversation_field("a") + tag(2, 2) + varint(std::uint64_t{1} << 40) + "abc",
       reader_limits_with(1024, 1024), {"a"}, 1, "length-delimited field truncated", {}},
      {"RestBeyondItsLimitFails",
       reader_sync_type_field() + reader_push_name_field("1@s", big_text) + reader_conversation_field("a"),
       reader_limits_with(1 << 20, 512), {}, 0, "history sync fields outside conversations exceed 512 bytes", {}},
      {"MalformedTopLevelFieldEndsTheStream",
       reader_conversation_field("a") + tag(9, 7), {}, {"a"}, 0, "unknown wire type 7", {}},
  };
}

class HistorySyncReaderStreamTest : public ::testing::TestWithParam<ReaderStreamCase> {};

TEST_P(HistorySyncReaderStreamTest, HandsOutConversationsThenTheRest) {
  const auto& param = GetParam();
  HistorySyncReader reader(blob_of(param.inflated), param.limits);
  const auto drained = reader_drain(reader);
  EXPECT_EQ(drained.ids, param.ids);
  EXPECT_EQ(reader.skipped_count(), param.skipped);
  auto rest = std::move(reader).remainder();
  if (!param.error.empty()) {
    ASSERT_TRUE(drained.error.has_value());
    EXPECT_EQ(error_text(*drained.error), param.error);
    // The failure stays: the remainder reports it too.
    ASSERT_FALSE(rest.has_value());
    EXPECT_EQ(error_text(rest.error()), param.error);
    return;
  }
  ASSERT_FALSE(drained.error.has_value()) << drained.error->message();
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  EXPECT_EQ(rest->conversations_size(), 0);
  EXPECT_EQ(rest->sync_type(), HistorySync::SYNC_TYPE_2);
  std::vector<std::string> names;
  for (const auto& push : rest->push_names()) names.push_back(push.push_name());
  EXPECT_EQ(names, param.push_names);
}

INSTANTIATE_TEST_SUITE_P(Cases, HistorySyncReaderStreamTest, ::testing::ValuesIn(reader_stream_cases()),
                         [](const auto& case_info) { return case_info.param.name; });

TEST(HistorySyncReader, RemainderWithUnreadConversationsFails) {
  HistorySyncReader reader(blob_of(reader_sync_type_field() + reader_conversation_field("a") +
                                   reader_conversation_field("b")));
  auto first = reader.next_conversation();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->id(), "a");
  auto rest = std::move(reader).remainder();
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().kind(), HistorySyncError::Kind::UnreadConversations);
}

TEST(HistorySyncReader, SkippedConversationIsLoggedAtDebugLevelOnly) {
  const auto logger = support::logger_for("ferrobase::history_sync");
  const auto level_before = logger->level();
  const std::string payload = reader_conversation_field("a") + reader_corrupt_conversation_field();
  std::vector<std::string> at_info;
  std::vector<std::string> at_debug;
  {
    logger->set_level(spdlog::level::info);
    testkit::support::LogCapture log("ferrobase::history_sync");
    HistorySyncReader reader(blob_of(payload));
    EXPECT_EQ(reader_drain(reader).ids, std::vector<std::string>{"a"});
    at_info = log.lines();
  }
  {
    logger->set_level(spdlog::level::debug);
    testkit::support::LogCapture log("ferrobase::history_sync");
    HistorySyncReader reader(blob_of(payload));
    EXPECT_EQ(reader_drain(reader).ids, std::vector<std::string>{"a"});
    EXPECT_EQ(reader.skipped_count(), 1U);
    at_debug = log.lines();
  }
  logger->set_level(level_before);
  EXPECT_TRUE(at_info.empty());
  ASSERT_EQ(at_debug.size(), 1U);
  EXPECT_EQ(at_debug[0].rfind("debug Skipping undecodable history-sync conversation: wire type mismatch", 0), 0U)
      << at_debug[0];
}

TEST(HistorySyncReader, TruncatedCompressedStreamFailsWithTheScannersError) {
  HistorySyncReader reader(blob_of(reader_conversation_field("a") + reader_conversation_field("b"), false));
  const auto drained = reader_drain(reader);
  EXPECT_EQ(drained.ids, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(drained.error.has_value());
  EXPECT_EQ(drained.error->kind(), HistorySyncError::Kind::MalformedProtobuf);
  EXPECT_EQ(error_text(*drained.error), "zlib stream truncated (missing terminator)");
}

TEST(HistorySyncReader, DecompressedSizeIsBounded) {
  HistorySyncReaderLimits limits;
  limits.max_decompressed = 1000;
  HistorySyncReader reader(blob_of(reader_conversation_field("a", 200)), limits);
  const auto drained = reader_drain(reader);
  ASSERT_TRUE(drained.error.has_value());
  EXPECT_EQ(drained.error->kind(), HistorySyncError::Kind::DecompressionError);
  EXPECT_TRUE(drained.ids.empty());
}

TEST(HistorySyncReader, RestThatDoesNotDecodeIsAProtobufDecodeError) {
  // Field 1 (the sync type, an enum) as a length-delimited field.
  HistorySyncReader reader(blob_of(len_field(1, "xy")));
  auto first = reader.next_conversation();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->has_value());
  auto rest = std::move(reader).remainder();
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().kind(), HistorySyncError::Kind::ProtobufDecodeError);
}

TEST(HistorySyncReader, InflaterGoesBackToThePoolWhenTheReaderFinishes) {
  // Leave the pool of this thread with one idle inflater.
  binary::ZlibPool::give_back(binary::ZlibPool::take());
  ASSERT_NE(binary::ZlibPool::idle(), nullptr);
  HistorySyncReader reader(blob_of(reader_sync_type_field() + reader_conversation_field("a")));
  EXPECT_EQ(binary::ZlibPool::idle(), nullptr);  // the reader holds it
  const auto drained = reader_drain(reader);
  EXPECT_EQ(drained.ids, std::vector<std::string>{"a"});
  ASSERT_TRUE(std::move(reader).remainder().has_value());
  EXPECT_NE(binary::ZlibPool::idle(), nullptr);
}

TEST(HistorySyncReader, DecodeNextConversationReusesTheTarget) {
  HistorySyncReader reader(blob_of(reader_conversation_field("a", 5) + reader_conversation_field("b", 1)));
  Conversation target;
  auto first = reader.decode_next_conversation(target);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(*first);
  EXPECT_EQ(target.messages_size(), 5);
  auto second = reader.decode_next_conversation(target);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second);
  EXPECT_EQ(target.id(), "b");
  EXPECT_EQ(target.messages_size(), 1);  // cleared, not merged
  auto end = reader.decode_next_conversation(target);
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(*end);
}

// A payload as the phone sends it: a bootstrap with many conversations of
// several messages each, push names, mappings and settings, built with the
// schema and compressed with zlib; read back with a small inflate buffer.
TEST(HistorySyncReader, RealisticCompressedPayloadReadsBackWhole) {
  HistorySync original;
  original.set_sync_type(HistorySync::SYNC_TYPE_0);
  original.set_value_5(3);
  original.set_nct_salt(std::string(32, '\x5a'));
  for (int c = 0; c < 60; ++c) {
    auto* conversation = original.add_conversations();
    conversation->set_id(jid_text("4915550" + std::to_string(1000 + c), JidServer::Pn));
    conversation->set_unread_count(static_cast<std::uint32_t>(c % 7));
    conversation->set_name("Chat " + std::to_string(c));
    conversation->set_tc_token(std::string(24, static_cast<char>(c)));
    for (int m = 0; m < 25; ++m) {
      auto* entry = conversation->add_messages();
      entry->set_value_2(static_cast<std::uint64_t>(m));
      auto* info = entry->mutable_message();
      info->mutable_key()->set_remote_jid(conversation->id());
      info->mutable_key()->set_from_me(m % 2 == 0);
      info->mutable_key()->set_id("3EB0" + std::to_string(c * 100 + m));
      info->mutable_message()->set_conversation("message " + std::to_string(m) + " in chat " + std::to_string(c));
      info->set_message_timestamp(1'700'000'000U + static_cast<std::uint64_t>(c * 100 + m));
      info->set_status(ferroschema::WebMessageInfo::READ);
    }
    auto* push = original.add_push_names();
    push->set_jid(conversation->id());
    push->set_push_name("Person " + std::to_string(c));
    auto* mapping = original.add_lid_pn_mappings();
    mapping->set_pn_jid(conversation->id());
    mapping->set_lid_jid(jid_text("1" + std::to_string(700000 + c), JidServer::Lid));
  }
  const std::string inflated = original.SerializeAsString();
  HistorySyncReaderLimits limits;
  limits.initial_capacity = 1024;
  limits.growth_step = 1024;
  HistorySyncReader reader(blob_of(inflated), limits);

  int index = 0;
  while (true) {
    auto next = reader.next_conversation();
    ASSERT_TRUE(next.has_value()) << next.error().message();
    if (!*next) break;
    ASSERT_LT(index, original.conversations_size());
    EXPECT_EQ((*next)->SerializeAsString(), original.conversations(index).SerializeAsString()) << index;
    ++index;
  }
  EXPECT_EQ(index, 60);
  EXPECT_EQ(reader.skipped_count(), 0U);
  auto rest = std::move(reader).remainder();
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  HistorySync expected = original;
  expected.clear_conversations();
  EXPECT_EQ(rest->SerializeAsString(), expected.SerializeAsString());
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
