// The transport <ack>'s form: which attributes of the received stanza it
// echoes, the own JID of message and status acks, the participant rule of
// receipts, the "encrypt" notification, and the stanzas that get none.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/src/client/ack_builder.h"

namespace ferrule::client::test {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;

const Jid& own() {
  static const Jid jid = *Jid::parse("15550001111@u.zaravuzu.net");
  return jid;
}

/// The ack decoded back from its bytes (the flag byte first).
Node decoded(const std::expected<ferrule::ferrobase::binary::SharedBytes, AckBuildError>& bytes) {
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
  if (!bytes) return Node();
  EXPECT_EQ(bytes->span()[0], 0u) << "no compression";
  auto node = ferrule::ferrobase::binary::unmarshal_ref(bytes->span().subspan(1));
  EXPECT_TRUE(node.has_value());
  return node ? node->to_owned() : Node();
}

std::optional<std::string> text(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  return value ? std::optional<std::string>(value->str()) : std::nullopt;
}

struct FormCase {
  const char* name;
  Node stanza;
  bool sender_participant;
  std::vector<std::pair<std::string, std::optional<std::string>>> expected;  // none: absent
};

class AckFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(AckFormTest, EchoesTheStanzasIdentity) {
  const auto& c = GetParam();
  const auto ack = decoded(build_ack(c.stanza, own(), c.sender_participant));
  EXPECT_EQ(ack.tag.view(), "ack");
  for (const auto& [key, value] : c.expected) EXPECT_EQ(text(ack, key), value) << key;
}

const std::string kAlice = "alice@u.zaravuzu.net";

INSTANTIATE_TEST_SUITE_P(
    Forms, AckFormTest,
    ::testing::Values(
        FormCase{"receipt_from_its_own_participant",
                 NodeBuilder("receipt").attr("id", "r1").attr("from", kAlice).attr("participant", kAlice)
                     .attr("type", "read").build(),
                 true,
                 {{"class", "receipt"}, {"id", "r1"}, {"to", kAlice}, {"type", "read"}, {"participant", std::nullopt},
                  {"from", std::nullopt}}},
        FormCase{"receipt_flag_off_keeps_participant",
                 NodeBuilder("receipt").attr("id", "r1").attr("from", kAlice).attr("participant", kAlice)
                     .attr("type", "read").build(),
                 false,
                 {{"participant", kAlice}}},
        FormCase{"receipt_other_participant_kept",
                 NodeBuilder("receipt").attr("id", "r2").attr("from", "g1@g.zaravuzu.net")
                     .attr("participant", kAlice).build(),
                 true,
                 {{"participant", kAlice}, {"type", std::nullopt}}},
        FormCase{"encrypt_notification_has_no_type",
                 NodeBuilder("notification").attr("id", "n1").attr("from", "u.zaravuzu.net").attr("type", "encrypt")
                     .build(),
                 true,
                 {{"class", "notification"}, {"type", std::nullopt}}},
        FormCase{"other_notification_keeps_type",
                 NodeBuilder("notification").attr("id", "n2").attr("from", "u.zaravuzu.net").attr("type", "devices")
                     .build(),
                 true,
                 {{"type", "devices"}}},
        FormCase{"message_carries_own_jid_and_type",
                 NodeBuilder("message").attr("id", "m1").attr("from", "g1@g.zaravuzu.net")
                     .attr("participant", kAlice).attr("recipient", "bob@u.zaravuzu.net").attr("type", "text").build(),
                 true,
                 {{"class", "message"}, {"to", "g1@g.zaravuzu.net"}, {"from", "15550001111@u.zaravuzu.net"},
                  {"participant", kAlice}, {"recipient", "bob@u.zaravuzu.net"}, {"type", "text"}}},
        FormCase{"status_carries_own_jid",
                 NodeBuilder("status").attr("id", "s1").attr("from", "status@broadcast").build(),
                 true,
                 {{"class", "status"}, {"from", "15550001111@u.zaravuzu.net"}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(AckBuildTest, JidValuesStayJids) {
  const auto stanza =
      NodeBuilder("receipt").attr("id", "r1").attr_jid("from", *Jid::parse(kAlice)).build();
  const auto ack = decoded(build_ack(stanza, own(), true));
  const auto* to = ack.attrs.find("to");
  ASSERT_NE(to, nullptr);
  ASSERT_NE(to->jid(), nullptr) << "written as a JID";
  EXPECT_EQ(to->to_string(), kAlice);
}

struct RefusalCase {
  const char* name;
  Node stanza;
  bool has_own;
  std::string message;
};

class AckRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AckRefusalTest, NoAckAndTheReason) {
  const auto& c = GetParam();
  const auto built = build_ack(c.stanza, c.has_own ? std::optional<Jid>(own()) : std::nullopt, true);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, AckRefusalTest,
    ::testing::Values(
        RefusalCase{"no_id", NodeBuilder("receipt").attr("from", kAlice).build(), true,
                    "stanza has no 'id' attribute"},
        RefusalCase{"empty_id", NodeBuilder("receipt").attr("id", "").attr("from", kAlice).build(), true,
                    "stanza has no 'id' attribute"},
        RefusalCase{"no_from", NodeBuilder("receipt").attr("id", "r1").build(), true,
                    "stanza has no 'from' attribute"},
        RefusalCase{"empty_from", NodeBuilder("receipt").attr("id", "r1").attr("from", "").build(), true,
                    "stanza has no 'from' attribute"},
        RefusalCase{"message_without_own_jid", NodeBuilder("message").attr("id", "m1").attr("from", kAlice).build(),
                    false, "own phone-number JID is not known yet"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace ferrule::client::test
