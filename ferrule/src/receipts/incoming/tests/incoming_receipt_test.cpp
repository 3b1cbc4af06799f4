// Tests of reading received <receipt> stanzas into Receipt events.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/receipts/incoming/incoming_receipt.h"
#include "testkit/support/log_capture.h"

namespace ferrule::receipts::incoming {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kIrOwnUser = "15550004321";

Jid ir_jid(const char* text) { return *Jid::parse(text); }

class IncomingReceiptTest : public ::testing::Test {
 protected:
  IncomingReceipt read(const Node& stanza, bool wanted = true) {
    return read_incoming_receipt(stanza, {.is_own = [](const Jid& jid) { return jid.user == kIrOwnUser; },
                                          .clock = &clock_,
                                          .receipts_wanted = wanted});
  }
  /// The one receipt a Publish reading holds.
  ferrule::events::Receipt single(const Node& stanza) {
    auto read_back = read(stanza);
    EXPECT_EQ(read_back.disposition, ReceiptDisposition::Publish);
    EXPECT_EQ(read_back.receipts.size(), 1U);
    return read_back.receipts.empty() ? ferrule::events::Receipt{} : read_back.receipts.front();
  }

  ferrule::ferrobase::support::ManualClock clock_;
};

TEST_F(IncomingReceiptTest, TypeTextsParseExactlyAndAbsentOrEmptyIsDelivered) {
  struct Case {
    std::optional<std::string> text;
    ReceiptType expected;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ReceiptTypeName::Delivered, "Delivered"},
      {"", ReceiptTypeName::Delivered, "Delivered"},
      {"delivery", ReceiptTypeName::Delivered, "Delivered"},
      {"sent", ReceiptTypeName::Sent, "Sent"},
      {"sender", ReceiptTypeName::Sender, "Sender"},
      {"retry", ReceiptTypeName::Retry, "Retry"},
      {"enc_rekey_retry", ReceiptTypeName::EncRekeyRetry, "EncRekeyRetry"},
      {"read", ReceiptTypeName::Read, "Read"},
      {"read-self", ReceiptTypeName::ReadSelf, "ReadSelf"},
      {"played", ReceiptTypeName::Played, "Played"},
      {"played-self", ReceiptTypeName::PlayedSelf, "PlayedSelf"},
      {"server-error", ReceiptTypeName::ServerError, "ServerError"},
      {"inactive", ReceiptTypeName::Inactive, "Inactive"},
      {"peer_msg", ReceiptTypeName::PeerMsg, "PeerMsg"},
      {"hist_sync", ReceiptTypeName::HistorySync, "HistorySync"},
      {"Read", ReceiptType::other("Read"), "Other(\"Read\")"},
      {"view", ReceiptType::other("view"), "Other(\"view\")"},
  };
  for (const auto& c : cases) {
    const auto type = parse_receipt_type(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
    EXPECT_EQ(type, c.expected) << c.text.value_or("<absent>");
    EXPECT_EQ(receipt_type_debug(type), c.debug);
  }
}

TEST_F(IncomingReceiptTest, EveryTypeOfAOneToOneReceiptIsPublishedWithItsSourceAndTime) {
  for (const char* type : {"", "sent", "sender", "enc_rekey_retry", "read", "played", "server-error", "inactive",
                           "peer_msg", "hist_sync", "read-self", "played-self", "somethingnew"}) {
    auto builder = NodeBuilder("receipt").attr("id", "3EB0AA").attr("from", "15550007777:2@u.zaravuzu.net");
    if (*type != '\0') builder = std::move(builder).attr("type", type);
    const auto receipt = single(std::move(builder).attr("t", "1700000000").attr("offline", "0").build());
    EXPECT_EQ(receipt.type, parse_receipt_type(type)) << type;
    EXPECT_EQ(receipt.chat, ir_jid("15550007777:2@u.zaravuzu.net"));
    EXPECT_EQ(receipt.sender, receipt.chat);
    EXPECT_THAT(receipt.message_ids, ElementsAre("3EB0AA"));
    EXPECT_EQ(receipt.timestamp, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    EXPECT_TRUE(receipt.offline);
    EXPECT_FALSE(receipt.is_from_me);
    EXPECT_FALSE(receipt.recipient);
  }
}

TEST_F(IncomingReceiptTest, AReceiptWithoutIdIsRefusedWithItsWarningEvenWhenNobodyListens) {
  testkit::support::LogCapture logs("ferrule::receipt");
  const auto stanza = NodeBuilder("receipt").attr("from", "15550007777@u.zaravuzu.net").build();
  EXPECT_EQ(read(stanza, /*wanted=*/false).disposition, ReceiptDisposition::MissingId);
  ASSERT_FALSE(logs.lines().empty());
  EXPECT_EQ(logs.lines().back(), "warning Receipt stanza missing required 'id' attribute");
}

TEST_F(IncomingReceiptTest, WithoutSubscribersOnlyRetryReceiptsAreRead) {
  const auto delivery = NodeBuilder("receipt").attr("id", "A").attr("from", "15550007777@u.zaravuzu.net").build();
  const auto unwanted = read(delivery, /*wanted=*/false);
  EXPECT_EQ(unwanted.disposition, ReceiptDisposition::Unwanted);
  EXPECT_TRUE(unwanted.receipts.empty());
  const auto retry = NodeBuilder("receipt")
                         .attr("id", "A")
                         .attr("type", "retry")
                         .attr("from", "15550007777:4@u.zaravuzu.net")
                         .build();
  const auto read_retry = read(retry, /*wanted=*/false);
  EXPECT_EQ(read_retry.disposition, ReceiptDisposition::Retry);
  ASSERT_EQ(read_retry.receipts.size(), 1U);
  EXPECT_EQ(read_retry.receipts.front().type, ReceiptTypeName::Retry);
}

TEST_F(IncomingReceiptTest, AFeatureIncapableLidErrorTurnsADeliveryIntoSentOnlyForThatErrorType) {
  auto with_error = [](const char* type, const char* error_type) {
    auto builder = NodeBuilder("receipt").attr("id", "A").attr("from", "15550007777@u.zaravuzu.net");
    if (type != nullptr) builder = std::move(builder).attr("type", type);
    return std::move(builder)
        .children({NodeBuilder("error").attr("reason", "lid").attr("type", error_type).build()})
        .build();
  };
  EXPECT_EQ(single(with_error(nullptr, "feature-incapable")).type, ReceiptTypeName::Sent);
  EXPECT_EQ(single(with_error("delivery", "feature-incapable")).type, ReceiptTypeName::Sent);
  EXPECT_EQ(single(with_error(nullptr, "other")).type, ReceiptTypeName::Delivered);
  EXPECT_EQ(single(with_error("read", "feature-incapable")).type, ReceiptTypeName::Read);
}

TEST_F(IncomingReceiptTest, ListedIdsComeFirstAndViewReceiptsReadOnlyServerIds) {
  auto with_list = [](const char* type, bool server_ids) {
    auto builder = NodeBuilder("receipt").attr("id", "A").attr("from", "15550007777@u.zaravuzu.net");
    if (type != nullptr) builder = std::move(builder).attr("type", type);
    auto item = [server_ids](const char* id) {
      return server_ids ? NodeBuilder("item").attr("server_id", id).attr("id", "X").build()
                        : NodeBuilder("item").attr("id", id).build();
    };
    return std::move(builder)
        .children({NodeBuilder("list").build(),  // an empty list is passed over
                   NodeBuilder("list").children({item("B"), NodeBuilder("item").build(), item("C")}).build()})
        .build();
  };
  EXPECT_THAT(single(with_list(nullptr, false)).message_ids, ElementsAre("B", "C", "A"));
  EXPECT_THAT(single(with_list("view", true)).message_ids, ElementsAre("B", "C"));
  EXPECT_TRUE(single(NodeBuilder("receipt").attr("id", "A").attr("type", "view").attr("from", "1@u.zaravuzu.net").build())
                  .message_ids.empty());
}

TEST_F(IncomingReceiptTest, GroupReceiptsAreSentByTheirParticipant) {
  const auto receipt = single(NodeBuilder("receipt")
                                  .attr("id", "A")
                                  .attr("type", "read")
                                  .attr("from", "120363000000000001@g.zaravuzu.net")
                                  .attr("participant", "15550007777:3@u.zaravuzu.net")
                                  .attr("participant_pn", "15550007777@u.zaravuzu.net")
                                  .build());
  EXPECT_EQ(receipt.chat, ir_jid("120363000000000001@g.zaravuzu.net"));
  EXPECT_EQ(receipt.sender, ir_jid("15550007777:3@u.zaravuzu.net"));
  EXPECT_EQ(receipt.sender_pn, ir_jid("15550007777@u.zaravuzu.net"));
  EXPECT_EQ(receipt.type, ReceiptTypeName::Read);
  // A participant outside a group does not replace the sender.
  const auto direct = single(NodeBuilder("receipt")
                                 .attr("id", "A")
                                 .attr("from", "15550007777@u.zaravuzu.net")
                                 .attr("participant", "15550008888@u.zaravuzu.net")
                                 .build());
  EXPECT_EQ(direct.sender, ir_jid("15550007777@u.zaravuzu.net"));
}

TEST_F(IncomingReceiptTest, OwnAccountReadAndPlayedReceiptsNameThePeerThread) {
  struct Case {
    const char* type;
    const char* from;
    const char* recipient;  // nullptr: none
    ReceiptType expected_type;
    const char* expected_chat;
    bool from_me;
    const char* warning;  // part of the expected warning, nullptr for none
  };
  const std::vector<Case> cases = {
      {"read", "15550004321@u.zaravuzu.net", "15550007777:2@u.zaravuzu.net", ReceiptTypeName::ReadSelf,
       "15550007777@u.zaravuzu.net", true, nullptr},
      {"played", "15550004321:5@u.zaravuzu.net", "15550007777@u.zaravuzu.net", ReceiptTypeName::PlayedSelf,
       "15550007777@u.zaravuzu.net", true, nullptr},
      {"read-self", "15550004321@u.zaravuzu.net", "15550007777@u.zaravuzu.net", ReceiptTypeName::ReadSelf,
       "15550007777@u.zaravuzu.net", true, nullptr},
      {"read", "15550004321@u.zaravuzu.net", "120363000000000001@g.zaravuzu.net", ReceiptTypeName::Read,
       "15550004321@u.zaravuzu.net", false, "as its peer thread"},
      {"read", "15550004321@u.zaravuzu.net", "status@broadcast", ReceiptTypeName::Read,
       "15550004321@u.zaravuzu.net", false, "as its peer thread"},
      {"played", "15550004321@u.zaravuzu.net", "1234@newsletter", ReceiptTypeName::Played,
       "15550004321@u.zaravuzu.net", false, "as its peer thread"},
      {"read", "15550004321@u.zaravuzu.net", nullptr, ReceiptTypeName::Read, "15550004321@u.zaravuzu.net", false,
       "names no peer thread"},
      // Only read and played receipts follow the rule.
      {"sender", "15550004321@u.zaravuzu.net", "15550007777@u.zaravuzu.net", ReceiptTypeName::Sender,
       "15550004321@u.zaravuzu.net", false, nullptr},
  };
  for (const auto& c : cases) {
    testkit::support::LogCapture logs("ferrule::receipt");
    auto builder = NodeBuilder("receipt").attr("id", "A").attr("type", c.type).attr("from", c.from);
    if (c.recipient != nullptr) builder = std::move(builder).attr("recipient", c.recipient);
    const auto receipt = single(std::move(builder).build());
    SCOPED_TRACE(std::string(c.type) + " " + (c.recipient ? c.recipient : "<none>"));
    EXPECT_EQ(receipt.type, c.expected_type);
    EXPECT_EQ(receipt.chat, ir_jid(c.expected_chat));
    EXPECT_EQ(receipt.is_from_me, c.from_me);
    EXPECT_EQ(receipt.recipient.has_value(), c.from_me);
    if (c.from_me && c.recipient != nullptr) {
      EXPECT_EQ(receipt.recipient, ir_jid(c.recipient)) << "kept as given";
    }
    const auto lines = logs.lines();
    if (c.warning != nullptr) {
      ASSERT_FALSE(lines.empty());
      EXPECT_THAT(lines.back(), HasSubstr(c.warning));
      EXPECT_THAT(lines.back(), ::testing::Not(HasSubstr(kIrOwnUser))) << "people are logged redacted";
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  // In a group, an own device's read receipt is ReadSelf about the group.
  const auto group = single(NodeBuilder("receipt")
                                .attr("id", "A")
                                .attr("type", "read")
                                .attr("from", "120363000000000001@g.zaravuzu.net")
                                .attr("participant", "15550004321:5@u.zaravuzu.net")
                                .build());
  EXPECT_EQ(group.type, ReceiptTypeName::ReadSelf);
  EXPECT_EQ(group.chat, ir_jid("120363000000000001@g.zaravuzu.net"));
  EXPECT_TRUE(group.is_from_me);
  EXPECT_FALSE(group.recipient);
}

TEST_F(IncomingReceiptTest, AnAggregatedReceiptGivesOneReceiptPerUserWithoutTheOwnAccountRule) {
  const auto stanza =
      NodeBuilder("receipt")
          .attr("id", "STANZA")
          .attr("type", "read")
          .attr("from", "120363000000000001@g.zaravuzu.net")
          .attr("t", "1700000000")
          .children({NodeBuilder("participants")
                         .attr("key", "KEY")
                         .children({NodeBuilder("user")
                                        .attr("jid", "15550007777:1@u.zaravuzu.net")
                                        .attr("t", "1700000100")
                                        .build(),
                                    NodeBuilder("user").attr("t", "5").build(),  // no jid: skipped
                                    NodeBuilder("user")
                                        .attr("jid", "15550004321@u.zaravuzu.net")
                                        .attr("type", "played")
                                        .attr("t", "bad")
                                        .build(),
                                    NodeBuilder("user")
                                        .attr("jid", "15550008888@u.zaravuzu.net")
                                        .attr("participant_pn", "15550008888@u.zaravuzu.net")
                                        .build()})
                         .build()})
          .build();
  const auto read_back = read(stanza);
  ASSERT_EQ(read_back.disposition, ReceiptDisposition::Publish);
  ASSERT_EQ(read_back.receipts.size(), 3U);
  const auto& first = read_back.receipts[0];
  EXPECT_EQ(first.sender, ir_jid("15550007777:1@u.zaravuzu.net"));
  EXPECT_THAT(first.message_ids, ElementsAre("KEY"));
  EXPECT_EQ(first.type, ReceiptTypeName::Read);
  EXPECT_EQ(first.timestamp, std::chrono::system_clock::time_point(std::chrono::seconds(1700000100)));
  const auto& own = read_back.receipts[1];
  EXPECT_EQ(own.type, ReceiptTypeName::Played) << "no own-account rule for aggregated receipts";
  EXPECT_FALSE(own.is_from_me);
  EXPECT_EQ(own.chat, ir_jid("120363000000000001@g.zaravuzu.net"));
  EXPECT_EQ(own.timestamp, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  EXPECT_EQ(read_back.receipts[2].sender_pn, ir_jid("15550008888@u.zaravuzu.net"));
  // message_id wins over key, key over the stanza id.
  const auto with_id = read(NodeBuilder("receipt")
                                .attr("id", "STANZA")
                                .attr("from", "120363000000000001@g.zaravuzu.net")
                                .children({NodeBuilder("participants")
                                               .attr("message_id", "MID")
                                               .attr("key", "KEY")
                                               .children({NodeBuilder("user").attr("jid", "1@u.zaravuzu.net").build()})
                                               .build()})
                                .build());
  ASSERT_EQ(with_id.receipts.size(), 1U);
  EXPECT_THAT(with_id.receipts[0].message_ids, ElementsAre("MID"));
  const auto bare = read(NodeBuilder("receipt")
                             .attr("id", "STANZA")
                             .attr("from", "120363000000000001@g.zaravuzu.net")
                             .children({NodeBuilder("participants")
                                            .children({NodeBuilder("user").attr("jid", "1@u.zaravuzu.net").build()})
                                            .build()})
                             .build());
  ASSERT_EQ(bare.receipts.size(), 1U);
  EXPECT_THAT(bare.receipts[0].message_ids, ElementsAre("STANZA"));
}

TEST_F(IncomingReceiptTest, FallbacksForBadTimeAndMissingFrom) {
  const auto receipt = single(NodeBuilder("receipt").attr("id", "A").attr("t", "-5").build());
  EXPECT_EQ(receipt.chat, Jid{});
  EXPECT_EQ(receipt.timestamp, std::chrono::floor<std::chrono::milliseconds>(clock_.system_now()));
  EXPECT_FALSE(receipt.offline);
}

TEST_F(IncomingReceiptTest, EncRekeyRetryIsPublishedAfterItsDebugLine) {
  testkit::support::LogCapture logs("ferrule::receipt");
  const auto log = ferrule::ferrobase::support::logger_for("ferrule::receipt");
  const auto level = log->level();
  log->set_level(spdlog::level::debug);
  const auto receipt = single(NodeBuilder("receipt")
                                  .attr("id", "A")
                                  .attr("type", "enc_rekey_retry")
                                  .attr("from", "15550007777@u.zaravuzu.net")
                                  .children({NodeBuilder("enc_rekey").attr("call-id", "CALL1").attr("count", "x").build()})
                                  .build());
  log->set_level(level);
  EXPECT_EQ(receipt.type, ReceiptTypeName::EncRekeyRetry);
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_THAT(lines[0], HasSubstr("Received receipt type 'EncRekeyRetry' for 1 message(s) from"));
  EXPECT_THAT(lines[1], HasSubstr("Received enc_rekey_retry receipt for call-id="));
  EXPECT_THAT(lines[1], HasSubstr("count=1). VoIP not implemented, forwarding as event."));
}

}  // namespace
}  // namespace ferrule::receipts::incoming
