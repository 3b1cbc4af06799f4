#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/stanza/chat_state_stanza.h"
#include "ferrule/ferrobase/src/stanza/device_address.h"
#include "ferrule/ferrobase/src/stanza/enc_node.h"
#include "ferrule/ferrobase/src/stanza/verified_name.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"

namespace ferrule::ferrobase::stanza {
namespace {

using binary::Jid;
using binary::JidServer;
using binary::Node;
using binary::NodeBuilder;

Jid jid(std::string_view user, JidServer server, std::uint16_t device = 0) {
  Jid out;
  out.user = binary::CompactText(user);
  out.server = server;
  out.device = device;
  return out;
}

const Jid kAlice = jid("15550001111", JidServer::Pn);

TEST(ChatStateStanzaTest, FirstChildDecidesTheState) {
  struct Case {
    const char* name;
    std::vector<Node> children;
    ChatStateKind expected;
  };
  std::vector<Case> cases;
  cases.push_back({"composing audio", {NodeBuilder("composing").attr("media", "audio").build()}, ChatStateKind::RecordingAudio});
  cases.push_back({"composing without media", {NodeBuilder("composing").build()}, ChatStateKind::Typing});
  cases.push_back({"composing with other media", {NodeBuilder("composing").attr("media", "video").build()}, ChatStateKind::Typing});
  cases.push_back({"paused", {NodeBuilder("paused").build()}, ChatStateKind::Idle});
  cases.push_back({"paused before composing", {NodeBuilder("paused").build(), NodeBuilder("composing").build()}, ChatStateKind::Idle});
  cases.push_back({"no child", {}, ChatStateKind::Idle});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeBuilder builder = NodeBuilder("chatstate").attr_jid("from", kAlice);
    const Node node = c.children.empty() ? std::move(builder).build() : std::move(builder).children(std::move(c.children)).build();
    const auto parsed = ChatStateStanza::parse(node.as_ref());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->state, c.expected);
    EXPECT_EQ(parsed->from, kAlice);
    EXPECT_FALSE(parsed->participant.has_value());
  }
}

TEST(ChatStateStanzaTest, ParticipantIsReadAndAnUnreadableOneIsAbsent) {
  const Jid member = jid("15550002222", JidServer::Pn, 2);
  const Node group = NodeBuilder("chatstate").attr("from", "1234-5678@g.zaravuzu.net").attr_jid("participant", member).build();
  const auto parsed = ChatStateStanza::parse(group.as_ref());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->from.server, JidServer::Group);
  EXPECT_EQ(parsed->participant, member);

  const Node bad = NodeBuilder("chatstate").attr_jid("from", kAlice).attr("participant", "no jid here").build();
  const auto lenient = ChatStateStanza::parse(bad.as_ref());
  ASSERT_TRUE(lenient.has_value());
  EXPECT_FALSE(lenient->participant.has_value());
}

TEST(ChatStateStanzaTest, ErrorsSayWhatIsWrong) {
  struct Case {
    Node node;
    std::string expected;
  };
  const Case cases[] = {
      {NodeBuilder("chatstate").attr_jid("to", kAlice).build(), "self-echo chatstate (has 'to' but no 'from')"},
      {NodeBuilder("chatstate").build(), "missing required attribute 'from'"},
      {NodeBuilder("chatstate").attr("from", "not a jid").build(), "missing required attribute 'from'"},
      {NodeBuilder("presence").attr_jid("from", kAlice).build(), "expected <chatstate>, got <presence>"},
  };
  for (const auto& c : cases) {
    const auto parsed = ChatStateStanza::parse(c.node.as_ref());
    ASSERT_FALSE(parsed.has_value()) << c.expected;
    EXPECT_EQ(parsed.error().message(), c.expected);
  }
}

TEST(EncNodeTest, VersionTypeAndCiphertext) {
  struct Case {
    std::optional<std::string> v;
    std::uint8_t expected;
  };
  const Case cases[] = {{"+2", 2}, {"300", 2}, {"-1", 2}, {"", 2}, {"7", 7}, {"255", 255}, {"256", 2},
                        {"3x", 2}, {"++3", 2}, {std::nullopt, 2}, {"0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.value_or("(absent)"));
    NodeBuilder builder = NodeBuilder("enc").attr("type", "msg");
    if (c.v) builder = std::move(builder).attr("v", *c.v);
    const Node node = std::move(builder).bytes({1, 2, 3}).build();
    const auto parsed = EncNode::parse(node.as_ref());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->version, c.expected);
    EXPECT_EQ(parsed->enc_type, "msg");
    EXPECT_EQ(parsed->ciphertext, (std::vector<std::uint8_t>{1, 2, 3}));
  }
  const Node untyped = NodeBuilder("enc").bytes({9}).build();
  EXPECT_EQ(EncNode::parse(untyped.as_ref())->enc_type, "pkmsg");
  EXPECT_FALSE(EncNode::parse(NodeBuilder("enc").string_content("text").build().as_ref()).has_value());
  EXPECT_FALSE(EncNode::parse(NodeBuilder("enc").build().as_ref()).has_value());
}

TEST(EncHeaderTest, VersionTextsAndTheCallersValues) {
  const Node full = NodeBuilder("enc")
                        .attr("type", "skmsg")
                        .attr("v", "3")
                        .attr("state", "fresh")
                        .attr("session_type", "pair")
                        .bytes({1})
                        .build();
  EXPECT_EQ(read_enc_header(full.as_ref(), 77, 4), (EncHeader{3, "fresh", "pair", 77, 4}));
  const Node bare = NodeBuilder("enc").attr("v", "x").bytes({1}).build();
  EXPECT_EQ(read_enc_header(bare.as_ref(), 0, 0), (EncHeader{2, std::nullopt, std::nullopt, 0, 0}));
}

std::vector<std::uint8_t> certificate_with(const ferroschema::VerifiedNameDetails& details) {
  const std::string inner = details.SerializeAsString();
  std::vector<std::uint8_t> out;
  // signature (field 2) first, then details (field 1): order must not matter.
  out.insert(out.end(), {0x12, 0x02, 0xAA, 0xBB});
  out.push_back(0x0A);
  out.push_back(static_cast<std::uint8_t>(inner.size()));
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

TEST(VerifiedNameTest, AttributesWinAndTheCertificateFillsTheGaps) {
  ferroschema::VerifiedNameDetails details;
  details.set_serial(42);
  details.set_issuer("cert-issuer");
  details.set_verified_name("Cert Shop");
  const auto certificate = certificate_with(details);

  const Node with_serial = NodeBuilder("verified_name").attr("serial", "7").bytes(certificate).build();
  const VerifiedName kept = VerifiedName::from_node(with_serial.as_ref());
  EXPECT_EQ(kept.serial, "7");
  EXPECT_EQ(kept.issuer, "cert-issuer");
  EXPECT_EQ(kept.name, "Cert Shop");
  EXPECT_EQ(kept.certificate, certificate);

  const Node bare = NodeBuilder("verified_name").attr("name", "Attr Shop").bytes(certificate).build();
  const VerifiedName filled = VerifiedName::from_node(bare.as_ref());
  EXPECT_EQ(filled.serial, "42");
  EXPECT_EQ(filled.name, "Attr Shop");
}

TEST(VerifiedNameTest, MalformedCertificateOrNoBytesLeavesTheAttributes) {
  const std::vector<std::vector<std::uint8_t>> broken = {
      {0x0A, 0x50, 0x01},        // length past the end
      {0xFF, 0xFF, 0xFF},        // unterminated key
      {0x0B},                    // unknown wire type
      {0x0A, 0x02, 0xFF, 0xFF},  // details that do not decode
  };
  for (const auto& bytes : broken) {
    const Node node = NodeBuilder("verified_name").attr("issuer", "attr").bytes(bytes).build();
    const VerifiedName read = VerifiedName::from_node(node.as_ref());
    EXPECT_EQ(read.issuer, "attr");
    EXPECT_FALSE(read.serial.has_value());
    EXPECT_FALSE(read.name.has_value());
    EXPECT_EQ(read.certificate, bytes);
  }

  const Node children = NodeBuilder("verified_name")
                            .children({NodeBuilder("name").string_content("Child Shop").build(),
                                       NodeBuilder("name").string_content("Second").build()})
                            .build();
  const VerifiedName from_child = VerifiedName::from_node(children.as_ref());
  EXPECT_EQ(from_child.name, "Child Shop");
  EXPECT_FALSE(from_child.certificate.has_value());

  const Node byte_name = NodeBuilder("verified_name").children({NodeBuilder("name").bytes({65}).build()}).build();
  EXPECT_FALSE(VerifiedName::from_node(byte_name.as_ref()).name.has_value());
}

TEST(DeviceAddressTest, WritesAgentZeroAndTheDeviceAlways) {
  struct Case {
    Jid jid;
    std::string expected;
  };
  Jid with_agent = jid("123", JidServer::Pn, 4);
  with_agent.agent = 9;
  with_agent.integrator = 7;
  const Case cases[] = {
      {jid("123", JidServer::Pn), "123.0:0@" + std::string(binary::jid::server_text(JidServer::Pn))},
      {with_agent, "123.0:4@" + std::string(binary::jid::server_text(JidServer::Pn))},
      {jid("77", JidServer::Lid, 65535), "77.0:65535@" + std::string(binary::jid::server_text(JidServer::Lid))},
      {jid("", JidServer::Lid), std::string(binary::jid::server_text(JidServer::Lid))},
  };
  for (const auto& c : cases) {
    std::string out = "prefix|";
    write_device_address(c.jid, out);
    EXPECT_EQ(out, "prefix|" + c.expected);
  }
}

TEST(QrPlatformCodeTest, DigitsThenHexLetters) {
  const std::string expected = "123456789def";
  for (std::uint8_t value = 0; value < 12; ++value) EXPECT_EQ(QrPlatformCode{value}.to_char(), expected[value]);
  EXPECT_EQ(QrPlatformCode{9}.to_char(), 'd');
  EXPECT_FALSE(QrPlatformCode{12}.to_char().has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
