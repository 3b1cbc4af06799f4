// retry_request_test.cpp - turning retry receipts into requests: chat,
// requester and bot flags, the validation texts, the count and
// registration readers, and the in-flight key.
#include "ferrule/src/retry/handling/retry_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::retry::handling {
namespace {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::NodeBuilder;

Jid rq_jid(std::string_view text) { return *Jid::parse(text); }

constexpr std::string_view kRqOwnPn = "15559990000";
constexpr std::string_view kRqOwnLid = "88000111";

/// A retry receipt from `from` with optional participant and recipient.
Node rq_receipt(std::string_view from, std::optional<std::string_view> participant = std::nullopt,
                std::optional<std::string_view> recipient = std::nullopt) {
  auto builder = NodeBuilder("receipt").attr_jid("from", rq_jid(from));
  if (participant) builder = std::move(builder).attr_jid("participant", rq_jid(*participant));
  if (recipient) builder = std::move(builder).attr("recipient", *recipient);
  return std::move(builder).attr("type", "retry").build();
}

std::optional<RetryRequest> rq_parse(const Node& receipt) {
  const auto source = receipt_source(receipt);
  EXPECT_TRUE(source.has_value());
  return parse_retry_request(*source, receipt, kRqOwnPn, kRqOwnLid);
}

struct RqCase {
  std::string name;
  Node receipt;
  bool ignored = false;
  std::string chat;
  std::string requester;
  std::string recipient;  // "" = none
  bool is_bot = false;
  bool bot_primary = false;
};

TEST(RetryRequestParse, ChatRequesterAndBotFlagsFollowTheReceipt) {
  const std::vector<RqCase> cases = {
      {"contact companion", rq_receipt("15550001111:3@u.zaravuzu.net"), false, "15550001111@u.zaravuzu.net",
       "15550001111:3@u.zaravuzu.net", "", false, false},
      {"contact primary", rq_receipt("15550001111@u.zaravuzu.net"), false, "15550001111@u.zaravuzu.net",
       "15550001111@u.zaravuzu.net", "", false, false},
      {"own device with recipient", rq_receipt("15559990000:4@u.zaravuzu.net", std::nullopt, "15550002222:5@u.zaravuzu.net"),
       false, "15550002222@u.zaravuzu.net", "15559990000:4@u.zaravuzu.net", "15550002222:5@u.zaravuzu.net", false, false},
      {"own LID device without recipient", rq_receipt("88000111:4@lid"), true, "", "", "", false, false},
      {"bot naming its own chat", rq_receipt("13135550001@u.zaravuzu.net", std::nullopt, "13135550001@u.zaravuzu.net"),
       false, "13135550001@u.zaravuzu.net", "13135550001@u.zaravuzu.net", "13135550001@u.zaravuzu.net", true, false},
      // A bot must not have a contact's message encrypted for itself by
      // naming the contact as the recipient.
      {"bot naming a contact", rq_receipt("13135550001@u.zaravuzu.net", std::nullopt, "15550001111@u.zaravuzu.net"),
       true, "", "", "", false, false},
      {"bot server primary", rq_receipt("867051314767696@bot"), false, "867051314767696@bot", "867051314767696@bot",
       "", true, true},
      {"group member", rq_receipt("120363000000000001@g.zaravuzu.net", "15550001111:2@u.zaravuzu.net"), false,
       "120363000000000001@g.zaravuzu.net", "15550001111:2@u.zaravuzu.net", "", false, false},
      {"group with recipient", rq_receipt("120363000000000001@g.zaravuzu.net", "15550001111:2@u.zaravuzu.net", "15550001111@u.zaravuzu.net"),
       false, "120363000000000001@g.zaravuzu.net", "15550001111:2@u.zaravuzu.net", "15550001111@u.zaravuzu.net", false, false},
      {"group bot primary", rq_receipt("120363000000000001@g.zaravuzu.net", "867051314767696@bot"), false,
       "120363000000000001@g.zaravuzu.net", "867051314767696@bot", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = rq_parse(c.receipt);
    ASSERT_EQ(request.has_value(), !c.ignored);
    if (c.ignored) continue;
    EXPECT_EQ(request->chat.to_string(), c.chat);
    EXPECT_EQ(request->requester.to_string(), c.requester);
    EXPECT_EQ(request->recipient ? request->recipient->to_string() : std::string(), c.recipient);
    EXPECT_EQ(request->is_bot, c.is_bot);
    EXPECT_EQ(request->bot_primary, c.bot_primary);
    EXPECT_EQ(request->sender.to_string(), c.receipt.attr_str("from")->str());
  }
}

TEST(RetryRequestParse, AGroupReceiptWithoutParticipantTakesTheRecordsSender) {
  const Node receipt = rq_receipt("120363000000000001@g.zaravuzu.net");
  RetryReceiptSource source{rq_jid("120363000000000001@g.zaravuzu.net"), rq_jid("15550003333:7@u.zaravuzu.net"), false};
  const auto request = parse_retry_request(source, receipt, kRqOwnPn, kRqOwnLid);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->requester.to_string(), "15550003333:7@u.zaravuzu.net");
  EXPECT_FALSE(request->bot_primary);
}

struct RqValidation {
  std::string name;
  std::string chat;
  std::string requester;
  std::string id;
  std::uint8_t count;
  std::optional<std::string> recipient;
  std::optional<RetransmitClass> kind;
  std::string error;
};

TEST(RetryRequestValidate, ClassesAndTheFirstFailingCheck) {
  const std::vector<RqValidation> cases = {
      {"direct", "15550001111@u.zaravuzu.net", "15550001111:3@u.zaravuzu.net", "M", 1, std::nullopt,
       RetransmitClass::Direct, ""},
      {"count 4 passes", "15550001111@u.zaravuzu.net", "15550001111:3@u.zaravuzu.net", "M", 4, std::nullopt,
       RetransmitClass::Direct, ""},
      {"count 5", "15550001111@u.zaravuzu.net", "15550001111:3@u.zaravuzu.net", "M", 5, std::nullopt, std::nullopt,
       "retry count must be in 1..5"},
      {"count 0", "15550001111@u.zaravuzu.net", "15550001111:3@u.zaravuzu.net", "M", 0, std::nullopt, std::nullopt,
       "retry count must be in 1..5"},
      {"empty id", "15550001111@u.zaravuzu.net", "15550001111:3@u.zaravuzu.net", "", 1, std::nullopt, std::nullopt,
       "retransmission message ID must not be empty"},
      {"requester on a group", "15550001111@u.zaravuzu.net", "120363000000000001@g.zaravuzu.net", "M", 1, std::nullopt,
       std::nullopt, "retransmission requester must be a user device JID"},
      {"group recipient", "120363000000000001@g.zaravuzu.net", "15550001111:3@u.zaravuzu.net", "M", 1,
       "15550001111@u.zaravuzu.net", std::nullopt, "recipient is only valid for direct retransmissions"},
      {"group", "120363000000000001@g.zaravuzu.net", "100000000001:3@lid", "M", 2, std::nullopt, RetransmitClass::Group, ""},
      {"status from hosted", "status@broadcast", "15550001111:3@hosted", "M", 1, std::nullopt, std::nullopt,
       "status retransmission requester must be a PN or LID device"},
      {"direct from hosted", "15550001111@hosted", "15550001111:3@hosted", "M", 1, std::nullopt,
       RetransmitClass::Direct, ""},
      {"status", "status@broadcast", "100000000001:3@lid", "M", 1, std::nullopt, RetransmitClass::Status, ""},
      {"broadcast list", "1234567@broadcast", "15550001111:3@u.zaravuzu.net", "M", 1, std::nullopt,
       RetransmitClass::Broadcast, ""},
      {"newsletter", "120363000000000002@newsletter", "15550001111:3@u.zaravuzu.net", "M", 1, std::nullopt,
       std::nullopt, "unsupported retransmission chat class"},
      {"direct recipient on a group", "15550001111@u.zaravuzu.net", "15550001111:3@u.zaravuzu.net", "M", 1,
       "120363000000000001@g.zaravuzu.net", std::nullopt, "retransmission recipient must be a user JID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Jid> recipient;
    if (c.recipient) recipient = rq_jid(*c.recipient);
    const auto kind = validate_retransmission(rq_jid(c.chat), rq_jid(c.requester), c.id, c.count, recipient);
    if (c.kind) {
      ASSERT_TRUE(kind) << kind.error();
      EXPECT_EQ(*kind, *c.kind);
    } else {
      ASSERT_FALSE(kind);
      EXPECT_EQ(kind.error(), c.error);
    }
  }
}

TEST(RetryRequestReaders, CountAndRegistration) {
  const std::vector<std::pair<std::optional<std::string>, std::uint8_t>> counts = {
      {std::nullopt, 1}, {"abc", 1}, {"256", 1}, {"-1", 1}, {"+3", 3}, {"4", 4}, {"5", 5}, {"0", 0}, {"", 1}};
  for (const auto& [text, expected] : counts) {
    SCOPED_TRACE(text.value_or("<absent>"));
    auto retry = NodeBuilder("retry");
    if (text) retry = std::move(retry).attr("count", *text);
    EXPECT_EQ(retry_count_of(std::move(retry).build()), expected);
  }
  const auto with_registration = [](Bytes bytes) {
    return NodeBuilder("receipt").children({NodeBuilder("registration").bytes(std::move(bytes)).build()}).build();
  };
  EXPECT_EQ(registration_id_of(with_registration({0x01, 0x02})), 258U);
  EXPECT_EQ(registration_id_of(with_registration({0, 0, 0x10, 0})), 4096U);
  EXPECT_FALSE(registration_id_of(with_registration({1, 2, 3, 4, 5})));
  EXPECT_FALSE(registration_id_of(with_registration({})));
  EXPECT_FALSE(registration_id_of(NodeBuilder("receipt").build()));
}

TEST(RetryRequestReaders, InFlightKeyJoinsChatIdAndRequester) {
  EXPECT_EQ(in_flight_key(rq_jid("120363000000000001@g.zaravuzu.net"), "3EB0AA", rq_jid("100000000001:3@lid")),
            "120363000000000001@g.zaravuzu.net:3EB0AA:100000000001:3@lid");
}

}  // namespace
}  // namespace ferrule::retry::handling
