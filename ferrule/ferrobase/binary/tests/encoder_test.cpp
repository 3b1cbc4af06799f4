#include "ferrule/ferrobase/binary/src/encoder.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/token.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"
#include "ferrule/ferrobase/binary/tests/node_printer.h"

namespace ferrule::ferrobase::binary {
namespace {

using encoder::StringPlan;

// The bytes one attribute value is written as.
Bytes value_bytes(AttrValue value) {
  Node node(CompactText("xqz"));
  node.attrs.push_back(CompactText::from_static("kk"), std::move(value));
  auto out = encoder::marshal(node);
  EXPECT_TRUE(out) << out.error();
  if (!out) return {};
  // 0x00, LIST_8, 3, tag (BINARY_8 3 'xqz'), key (BINARY_8 2 'kk')
  EXPECT_EQ(Bytes(out->begin(), out->begin() + 12),
            (Bytes{0x00, wire::kList8, 3, wire::kBinary8, 3, 'x', 'q', 'z', wire::kBinary8, 2, 'k', 'k'}));
  return Bytes(out->begin() + 12, out->end());
}

Bytes text_bytes(std::string_view text) { return value_bytes(AttrValue(CompactText(text))); }

TEST(Encoder, MarshalStartsWithFlagsAndWritesTokens) {
  const Node node = NodeBuilder("iq").attr("type", "get").string_content("0").build();
  auto out = encoder::marshal(node);
  ASSERT_TRUE(out);
  const auto iq = token::find("iq")->index;
  const auto type = token::find("type")->index;
  const auto get = token::find("get")->index;
  const auto zero = token::find("0")->index;
  EXPECT_EQ(*out, (Bytes{0x00, wire::kList8, 4, iq, type, get, zero}));
}

TEST(Encoder, StringForms) {
  EXPECT_EQ(text_bytes("123"), (Bytes{wire::kNibble8, 0x82, 0x12, 0x3F}));
  EXPECT_EQ(text_bytes("1234"), (Bytes{wire::kNibble8, 0x02, 0x12, 0x34}));
  EXPECT_EQ(text_bytes("ABCDEF"), (Bytes{wire::kHex8, 0x03, 0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(text_bytes("abcdef"), (Bytes{wire::kBinary8, 6, 'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(text_bytes("read-self"), (Bytes{wire::kDictionary0, 0x00}));
  EXPECT_EQ(text_bytes("mute_v2"), (Bytes{wire::kDictionary0, 0xFF}));
  EXPECT_EQ(text_bytes(""), (Bytes{wire::kBinary8, 0x00}));

  const auto digits128 = text_bytes(std::string(128, '7'));
  ASSERT_EQ(digits128.size(), 130u);
  EXPECT_EQ(digits128[0], wire::kBinary8);
  EXPECT_EQ(digits128[1], 128);
  EXPECT_EQ(text_bytes(std::string(127, '7'))[0], wire::kNibble8);

  const auto b300 = text_bytes(std::string(300, 'a'));
  EXPECT_EQ(Bytes(b300.begin(), b300.begin() + 4), (Bytes{wire::kBinary20, 0x00, 0x01, 0x2C}));
  const auto big = text_bytes(std::string(1048576, 'a'));
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 5), (Bytes{wire::kBinary32, 0x00, 0x10, 0x00, 0x00}));
}

TEST(Encoder, JidValues) {
  const auto pn = token::find(jid::kUserServer)->index;
  EXPECT_EQ(value_bytes(Jid{CompactText("1"), JidServer::Pn, 0, 2, 0}),
            (Bytes{wire::kAdJid, 0x00, 0x02, token::find("1")->index}));
  EXPECT_EQ(value_bytes(Jid{CompactText("98765"), JidServer::Pn, 0, 0, 0}),
            (Bytes{wire::kJidPair, wire::kNibble8, 0x83, 0x98, 0x76, 0x5F, pn}));
  EXPECT_EQ(value_bytes(Jid{CompactText(), JidServer::Lid, 0, 0, 0}),
            (Bytes{wire::kJidPair, wire::kListEmpty, token::find("lid")->index}));
  EXPECT_EQ(value_bytes(Jid{CompactText("98765"), JidServer::Interop, 0, 1, 5}),
            (Bytes{wire::kInteropJid, wire::kNibble8, 0x83, 0x98, 0x76, 0x5F, 0x00, 0x01, 0x00, 0x05, wire::kBinary8, 7, 'i', 'n',
                   't', 'e', 'r', 'o', 'p'}));
  EXPECT_EQ(value_bytes(Jid{CompactText("98765"), JidServer::Interop, 0, 1, 0})[0], wire::kJidPair);

  Node node(CompactText("x"));
  node.attrs.push_back(CompactText("to"), AttrValue(Jid{CompactText("1"), JidServer::Pn, 0, 300, 0}));
  const auto error = encoder::marshal(node);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().kind(), BinaryError::Kind::AttrParse);
  EXPECT_EQ(error.error().text(), "AD_JID device id out of range: 300");
}

TEST(Encoder, JidTextsArePlannedAsJids) {
  const auto g = token::find(jid::kGroupServer)->index;
  EXPECT_EQ(text_bytes("123:4@lid"), (Bytes{wire::kAdJid, 0x01, 0x04, wire::kNibble8, 0x82, 0x12, 0x3F}));
  EXPECT_EQ(text_bytes("123_1@" + std::string(jid::kGroupServer)),
            (Bytes{wire::kJidPair, wire::kNibble8, 0x82, 0x12, 0x3F, g}));
  EXPECT_EQ(text_bytes("123:x@" + std::string(jid::kGroupServer)),
            (Bytes{wire::kJidPair, wire::kBinary8, 5, '1', '2', '3', ':', 'x', g}));
  // The legacy domain goes out as the user server domain.
  EXPECT_EQ(text_bytes("98765@" + std::string(jid::kLegacyUserServer)),
            (Bytes{wire::kJidPair, wire::kNibble8, 0x83, 0x98, 0x76, 0x5F, token::find(jid::kUserServer)->index}));
  // A text on a server with no code stays a plain text, so it reads back.
  EXPECT_EQ(text_bytes("a@b.c"), (Bytes{wire::kBinary8, 5, 'a', '@', 'b', '.', 'c'}));
}

TEST(Encoder, ListLimits) {
  Node wide(CompactText("x"));
  wide.content = std::vector<Node>(70000, Node(CompactText("y")));
  EXPECT_EQ(encoder::marshal(wide).error().kind(), BinaryError::Kind::InvalidNode);

  Node ok(CompactText("x"));
  ok.content = std::vector<Node>(40000, Node(CompactText("y")));
  const auto out = encoder::marshal(ok);
  ASSERT_TRUE(out);
  EXPECT_EQ(Bytes(out->begin() + 6, out->begin() + 9), (Bytes{wire::kList16, 0x9C, 0x40}));

  Node empty_children(CompactText("x"));
  empty_children.content = std::vector<Node>();
  const auto empty = encoder::marshal(empty_children);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->back(), wire::kListEmpty);
}

TEST(Encoder, RoundTripsThroughTheDecoder) {
  const Jid device{CompactText("15551234567"), JidServer::Pn, 0, 3, 0};
  const Jid group{CompactText("120363025246125486"), JidServer::Group, 0, 0, 0};
  const Node node =
      NodeBuilder("message")
          .attr("id", "3EB0C431C26A1916E8C5")
          .attr_jid("to", group)
          .attr("type", "text")
          .attr("t", "1700000000")
          .children({NodeBuilder("participants")
                         .children({NodeBuilder("to")
                                        .attr_jid("jid", device)
                                        .children({NodeBuilder("enc")
                                                       .attr("v", "2")
                                                       .attr("type", "pkmsg")
                                                       .bytes(Bytes{0, 1, 2, 0xFF, 0xFE})
                                                       .build()})
                                        .build()})
                         .build(),
                     // Raw text in content position reads back as bytes.
                     NodeBuilder("note").bytes(Bytes{'h', 0xC3, 0xA9, 'l', 'l', 'o'}).build(),
                     NodeBuilder("count").string_content("12345").build(),
                     NodeBuilder("x").attr("raw", std::string(400, 'q')).build()})
          .build();
  auto out = encoder::marshal(node);
  ASSERT_TRUE(out) << out.error();
  auto decoded = unmarshal_ref(ByteView(*out).subspan(1));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->to_owned(), node);
  EXPECT_EQ(decoded->attr("to")->jid()->to_string(), group.to_string());
  EXPECT_EQ(decoded->child_by_tag("note")->content_string()->view(), "h\xC3\xA9llo");
}

TEST(Encoder, PlansAreFollowedAndChecked) {
  const Node node = NodeBuilder("iq").attr("id", "abc").build();
  const StringPlan plans[] = {encoder::plan_string("iq"), encoder::plan_string("id"),
                              StringPlan{StringPlan::Kind::Raw}};
  Bytes out;
  encoder::NodeWriter writer(out, plans);
  ASSERT_TRUE(encoder::write_node(writer, node));
  EXPECT_EQ(out, (Bytes{wire::kList8, 3, token::find("iq")->index, token::find("id")->index, wire::kBinary8, 3, 'a',
                        'b', 'c'}));

  const StringPlan wrong[] = {StringPlan{StringPlan::Kind::NibblePacked}};
  Bytes out2;
  encoder::NodeWriter writer2(out2, wrong);
  EXPECT_EQ(encoder::write_node(writer2, node).error().kind(), BinaryError::Kind::PlanMismatch);
}

TEST(Encoder, EstimateCoversTheOutput) {
  Node node = NodeBuilder("iq").attr("id", "1").attr_jid("to", Jid{CompactText("1"), JidServer::Pn, 0, 0, 0}).build();
  std::vector<Node> children;
  for (int i = 0; i < 100; ++i) children.push_back(NodeBuilder("item").attr("value", std::to_string(i)).build());
  node.content = std::move(children);
  std::size_t estimate = 0;
  encoder::estimate_size(node, estimate);
  const auto out = encoder::marshal(node);
  ASSERT_TRUE(out);
  EXPECT_GE(estimate, out->size());
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
