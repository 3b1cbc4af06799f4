// Tests of nacks: the message nack's codes, participant, type and meta
// child; the stanza nack's build rules; the nack task's silence before
// pairing and without a connection.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/stanza/message_vocabulary.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/receipts/message_nack.h"
#include "ferrule/src/receipts/stanza_nack.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/support/log_capture.h"

namespace ferrule::receipts {
namespace {

using Kind = MessageFailureReason::Kind;
using ferrule::ferrobase::binary::NodeBuilder;

Jid nk_jid(std::string_view text) { return *Jid::parse(text); }

MessageInfo nk_info(std::string_view chat, std::string_view sender, bool is_group) {
  MessageInfo info;
  info.id = "3EB0NACK";
  info.source.chat = nk_jid(chat);
  info.source.sender = nk_jid(sender);
  info.source.is_group = is_group;
  return info;
}

std::optional<std::string> nk_attr(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  if (!value) return std::nullopt;
  return value->str();
}

std::vector<std::string> nk_keys(const Node& node) {
  std::vector<std::string> out;
  for (const auto& [key, value] : node.attrs) out.push_back(std::string(key.view()));
  return out;
}

const Jid kNkOwn = *Jid::parse("15559990000@u.zaravuzu.net");

TEST(MessageNackTest, CodesParticipantAndType) {
  auto group = nk_info("120363-456@g.zaravuzu.net", "15550001:2@u.zaravuzu.net", true);
  group.message_type = ferrule::ferrobase::stanza::MessageStanzaType::parse("text");
  const auto direct = nk_info("15550001@u.zaravuzu.net", "15550001:2@u.zaravuzu.net", false);
  auto status = nk_info("status@broadcast", "15550001@u.zaravuzu.net", true);
  status.message_type = ferrule::ferrobase::stanza::MessageStanzaType::parse("custom-kind");

  const struct {
    const char* name;
    const MessageInfo* info;
    MessageFailureReason reason;
    std::string error;
    std::vector<std::string> keys;
  } cases[] = {
      {"parsing error, group", &group, MessageFailureReason(Kind::ParsingError), "487",
       {"class", "id", "from", "to", "error", "participant", "type"}},
      {"parsing error, direct", &direct, MessageFailureReason(Kind::ParsingError), "487",
       {"class", "id", "from", "to", "error"}},
      {"invalid protobuf", &direct, MessageFailureReason(Kind::InvalidProtobuf), "491",
       {"class", "id", "from", "to", "error"}},
      {"missing secret", &direct, MessageFailureReason(Kind::MissingMessageSecret), "495",
       {"class", "id", "from", "to", "error"}},
      {"unhandled, status", &status, MessageFailureReason(Kind::UnhandledError), "500",
       {"class", "id", "from", "to", "error", "participant", "type"}},
      {"unknown code", &direct, MessageFailureReason::unknown(123), "123", {"class", "id", "from", "to", "error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto nack = build_message_nack(*c.info, kNkOwn, c.reason, std::nullopt);
    ASSERT_TRUE(nack.has_value());
    EXPECT_EQ(nack->tag.view(), "ack");
    EXPECT_EQ(nk_keys(*nack), c.keys);
    EXPECT_EQ(nk_attr(*nack, "class"), "message");
    EXPECT_EQ(nk_attr(*nack, "id"), "3EB0NACK");
    EXPECT_EQ(nk_attr(*nack, "from"), "15559990000@u.zaravuzu.net");
    EXPECT_EQ(nk_attr(*nack, "to"), c.info->source.chat.to_string());
    EXPECT_EQ(nk_attr(*nack, "error"), c.error);
    EXPECT_EQ(nack->children(), nullptr);
  }
  EXPECT_EQ(nk_attr(*build_message_nack(group, kNkOwn, MessageFailureReason(Kind::ParsingError), {}), "participant"),
            "15550001:2@u.zaravuzu.net");
  EXPECT_EQ(nk_attr(*build_message_nack(status, kNkOwn, MessageFailureReason(Kind::ParsingError), {}), "type"),
            "custom-kind");
}

TEST(MessageNackTest, MetaChildOnlyForInvalidProtobufWithAFailureReason) {
  const auto direct = nk_info("15550001@u.zaravuzu.net", "15550001@u.zaravuzu.net", false);
  const auto with_meta = build_message_nack(direct, kNkOwn, MessageFailureReason(Kind::InvalidProtobuf), 5);
  ASSERT_TRUE(with_meta.has_value());
  ASSERT_NE(with_meta->children(), nullptr);
  ASSERT_EQ(with_meta->children()->size(), 1U);
  const auto& meta = with_meta->children()->front();
  EXPECT_EQ(meta.tag.view(), "meta");
  EXPECT_EQ(nk_keys(meta), std::vector<std::string>{"failure_reason"});
  EXPECT_EQ(nk_attr(meta, "failure_reason"), "5");

  EXPECT_EQ(build_message_nack(direct, kNkOwn, MessageFailureReason(Kind::ParsingError), 5)->children(), nullptr);
  EXPECT_EQ(build_message_nack(direct, kNkOwn, MessageFailureReason(Kind::InvalidProtobuf), std::nullopt)->children(),
            nullptr);
}

TEST(StanzaNackTest, BuildRules) {
  const auto message = NodeBuilder("message")
                           .attr("id", "M1")
                           .attr("from", "120363-456@g.zaravuzu.net")
                           .attr("participant", "15550001@u.zaravuzu.net")
                           .attr("type", "text")
                           .build();
  const auto nack = build_stanza_nack(message, kNkOwn, MessageFailureReason(Kind::ParsingError), std::nullopt);
  ASSERT_TRUE(nack.has_value());
  EXPECT_EQ(nk_keys(*nack), (std::vector<std::string>{"class", "id", "from", "to", "error", "participant", "type"}));
  EXPECT_EQ(nk_attr(*nack, "class"), "message");
  EXPECT_EQ(nk_attr(*nack, "to"), "120363-456@g.zaravuzu.net");
  EXPECT_EQ(nk_attr(*nack, "error"), "487");
  EXPECT_EQ(nack->children(), nullptr);

  const auto with_meta = build_stanza_nack(message, kNkOwn, MessageFailureReason(Kind::InvalidProtobuf), 7);
  ASSERT_NE(with_meta->children(), nullptr);
  EXPECT_EQ(nk_attr(with_meta->children()->front(), "failure_reason"), "7");

  const auto iq = NodeBuilder("iq").attr("id", "I1").attr("from", "u.zaravuzu.net").build();
  const auto unrecognised = build_stanza_nack(iq, kNkOwn, MessageFailureReason(Kind::UnrecognizedStanza), {});
  ASSERT_TRUE(unrecognised.has_value());
  EXPECT_EQ(nk_attr(*unrecognised, "class"), "iq");
  EXPECT_EQ(nk_attr(*unrecognised, "error"), "488");
  EXPECT_EQ(build_stanza_nack(iq, kNkOwn, MessageFailureReason(Kind::ParsingError), {}).error(),
            "the stanza class does not support this response");
  EXPECT_EQ(build_stanza_nack(message, std::nullopt, MessageFailureReason(Kind::ParsingError), {}).error(),
            "the local device identity is unavailable");
  const auto no_from = NodeBuilder("receipt").attr("id", "R1").build();
  EXPECT_EQ(build_stanza_nack(no_from, kNkOwn, MessageFailureReason(Kind::ParsingError), {}).error(),
            "stanza is missing required 'from' attribute");
  const auto no_id = NodeBuilder("receipt").attr("from", "15550001@u.zaravuzu.net").build();
  EXPECT_EQ(build_stanza_nack(no_id, kNkOwn, MessageFailureReason(Kind::ParsingError), {}).error(),
            "stanza is missing required 'id' attribute");
}

class NackTaskTest : public ferrule::client::test::ClientFixture {
 protected:
  void make_client(std::optional<Jid> pn) {
    ferrule::ferrobase::store::device::Device device;
    device.pn = pn;
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
        std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = ferrule::client::Client::create(
        {.runtime = runtime_,
         .persistence = persistence_,
         .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
  }
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
};

TEST_F(NackTaskTest, SentWhenPairedNothingBeforePairing) {
  make_client(nk_jid("15559990000:4@u.zaravuzu.net"));
  ClientFixture::SetUp();
  auto info = std::make_shared<const MessageInfo>(nk_info("15550001@u.zaravuzu.net", "15550001@u.zaravuzu.net", false));
  spawn_nack(client_, info, MessageFailureReason(Kind::InvalidProtobuf), 5);
  settle();
  ASSERT_EQ(sink_->written.size(), 1U);
  EXPECT_EQ(nk_attr(sink_->written[0], "error"), "491");
  EXPECT_EQ(nk_attr(sink_->written[0], "from"), "15559990000:4@u.zaravuzu.net");
}

TEST_F(NackTaskTest, NothingBeforePairing) {
  make_client(std::nullopt);
  ClientFixture::SetUp();
  auto info = std::make_shared<const MessageInfo>(nk_info("15550001@u.zaravuzu.net", "15550001@u.zaravuzu.net", false));
  spawn_nack(client_, info, MessageFailureReason(Kind::ParsingError));
  settle();
  EXPECT_TRUE(sink_->written.empty());
}

TEST_F(NackTaskTest, NotConnectedIsSilentOtherFailuresWarn) {
  make_client(nk_jid("15559990000@u.zaravuzu.net"));
  // No connection attached: the send fails with NotConnected.
  client_->begin_run();
  testkit::support::LogCapture log("Client/Receipt");
  auto info = std::make_shared<const MessageInfo>(nk_info("15550001@u.zaravuzu.net", "15550001@u.zaravuzu.net", false));
  spawn_nack(client_, info, MessageFailureReason(Kind::ParsingError));
  send_nack(client_, NodeBuilder("message").attr("id", "M2").attr("from", "15550001@u.zaravuzu.net").build(),
            MessageFailureReason(Kind::ParsingError));
  settle();
  for (const auto& line : log.lines()) EXPECT_EQ(line.rfind("warn", 0), std::string::npos) << line;

  client_->attach_connection(sink_);
  sink_->fail_with = ferrule::request::ClientError::not_logged_in();
  spawn_nack(client_, info, MessageFailureReason(Kind::ParsingError));
  settle();
  bool warned = false;
  for (const auto& line : log.lines()) warned |= line.starts_with("warning Failed to send nack for message 3EB0NACK");
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace ferrule::receipts
