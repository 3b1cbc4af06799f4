#include "ferrule/ferrobase/binary/src/decoder.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/tests/wire_bytes.h"

namespace ferrule::ferrobase::binary {
namespace {

using testing::Wire;
using K = BinaryError::Kind;

// Decodes a payload kept alive by the fixture for the rest of the test.
struct Decoded {
  Wire wire;
  BinaryResult<NodeRef> node;
  explicit Decoded(Wire w) : wire(std::move(w)), node(unmarshal_ref(wire.view())) {}
};

BinaryError decode_error(const Wire& wire) {
  auto result = unmarshal_ref(wire.view());
  EXPECT_FALSE(result.has_value());
  if (result) return BinaryError::invalid_node();
  return std::move(result).error();
}

TEST(Decoder, ListSizesDecideAttributesAndContent) {
  const Wire tag_only = Wire().list(1).tok("iq");
  auto node = unmarshal_ref(tag_only.view());
  ASSERT_TRUE(node) << node.error();
  EXPECT_EQ(node->tag, "iq");
  EXPECT_TRUE(node->attrs.empty());
  EXPECT_FALSE(node->content.has_value());

  const Wire with_content = Wire().list(2).tok("iq").tok("get");
  node = unmarshal_ref(with_content.view());
  ASSERT_TRUE(node);
  EXPECT_TRUE(node->attrs.empty());
  EXPECT_EQ(node->content_string()->view(), "get");

  const Wire with_attr = Wire().list(3).tok("iq").tok("type").tok("get");
  node = unmarshal_ref(with_attr.view());
  ASSERT_TRUE(node);
  ASSERT_EQ(node->attrs.size(), 1u);
  EXPECT_EQ(node->attr_text("type")->view(), "get");
  EXPECT_FALSE(node->content.has_value());
}

TEST(Decoder, EmptyContentFormsDiffer) {
  Decoded decoded_none(Wire().list(2).tok("iq").byte(wire::kListEmpty));
  auto& none = decoded_none.node;
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->content.has_value());
  EXPECT_FALSE(none->content_string().has_value());

  Decoded decoded_list(Wire().list(2).tok("iq").list(0));
  auto& empty_list = decoded_list.node;
  ASSERT_TRUE(empty_list);
  ASSERT_NE(empty_list->children(), nullptr);
  EXPECT_TRUE(empty_list->children()->empty());
}

TEST(Decoder, PackedStrings) {
  struct Case {
    std::initializer_list<std::uint8_t> item;
    std::string_view text;
  };
  const Case cases[] = {
      {{wire::kNibble8, 0x82, 0x12, 0x3F}, "123"},
      {{wire::kNibble8, 0x02, 0x12, 0x3F}, std::string_view("123\0", 4)},
      {{wire::kNibble8, 0x01, 0xAB}, "-."},
      {{wire::kHex8, 0x01, 0xAB}, "AB"},
      {{wire::kHex8, 0x80}, ""},
      {{wire::kNibble8, 0x00}, ""},
  };
  for (const auto& c : cases) {
    const Wire wire = Wire().list(2).tok("iq").b(c.item);
    auto node = unmarshal_ref(wire.view());
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(node->content_string()->view(), c.text);
  }
  const auto bad = decode_error(Wire().list(2).tok("iq").b({wire::kNibble8, 0x01, 0xC1}));
  EXPECT_EQ(bad.kind(), K::InvalidToken);
  EXPECT_EQ(bad.byte(), 12);
  const auto bad_low = decode_error(Wire().list(2).tok("iq").b({wire::kNibble8, 0x01, 0x1D}));
  EXPECT_EQ(bad_low.byte(), 13);
}

TEST(Decoder, Jids) {
  // AD_JID 0x82 -> Hosted; as attribute value it stays structured.
  Decoded ad(Wire().list(3).tok("iq").tok("from").b({wire::kAdJid, 0x82, 0x07}).raw("42"));
  auto& node = ad.node;
  ASSERT_TRUE(node) << node.error();
  const auto* jid = node->attr("from")->jid();
  ASSERT_NE(jid, nullptr);
  EXPECT_EQ(jid->server, JidServer::Hosted);
  EXPECT_EQ(jid->device, 7);
  EXPECT_EQ(jid->user, "42");
  EXPECT_EQ(jid->user.kind(), TextRef::Kind::Slice);

  const auto bad = decode_error(Wire().list(3).tok("iq").tok("from").b({wire::kAdJid, 0x02, 0x00}).raw("42"));
  EXPECT_EQ(bad.kind(), K::AttrParse);
  EXPECT_EQ(bad.text(), "read_ad_jid - Invalid domain type encoding 2");

  // JID_PAIR with an empty user and a known server.
  Decoded pair(Wire().list(3).tok("iq").tok("to").b({wire::kJidPair, wire::kListEmpty}).raw("lid"));
  ASSERT_TRUE(pair.node);
  EXPECT_EQ(pair.node->attr("to")->jid()->server, JidServer::Lid);
  EXPECT_TRUE(pair.node->attr("to")->jid()->user.empty());
  EXPECT_EQ(pair.node->attr_text("to")->view(), "lid");

  const auto unknown = decode_error(Wire().list(3).tok("iq").tok("to").b({wire::kJidPair}).raw("1").raw("nowhere"));
  EXPECT_EQ(unknown.text(), "JID_PAIR unknown server: nowhere");

  // A JID in content position becomes its text form; interop keeps its integrator.
  Decoded interop(
      Wire().list(3).tok("iq").tok("to").b({wire::kInteropJid}).raw("9").b({0x00, 0x02, 0x00, 0x05}).raw("interop"));
  ASSERT_TRUE(interop.node);
  EXPECT_EQ(interop.node->attr("to")->jid()->integrator, 5);
  EXPECT_EQ(interop.node->attr_text("to")->view(), "9:2@interop");

  Decoded msgr(Wire().list(2).tok("iq").b({wire::kZizadurezJid}).raw("5").b({0x00, 0x03}).raw("msgr"));
  ASSERT_TRUE(msgr.node);
  EXPECT_EQ(msgr.node->content_string()->view(), "5:3@msgr");
  EXPECT_EQ(decode_error(Wire().list(2).tok("iq").b({wire::kZizadurezJid}).raw("5").b({0x00, 0x03}).raw("lid")).kind(),
            K::InvalidNode);
  EXPECT_EQ(decode_error(Wire().list(2).tok("iq").b({wire::kAdJid, 0, 0, wire::kListEmpty})).kind(), K::InvalidNode);

  // A JID inside a JID is refused, so nesting cannot grow without bound.
  Wire nested_jid = Wire().list(2).tok("iq");
  for (int i = 0; i < 100000; ++i) nested_jid.b({wire::kZizadurezJid});
  const auto nested_error = decode_error(nested_jid);
  EXPECT_EQ(nested_error.kind(), K::InvalidToken);
  EXPECT_EQ(nested_error.byte(), wire::kZizadurezJid);
  Decoder skipper(nested_jid.view());
  EXPECT_EQ(skipper.skip_node(0).error().kind(), K::InvalidToken);
}

TEST(Decoder, RawBytesAndUtf8) {
  const Wire attr = Wire().list(3).tok("iq").tok("id").b({wire::kBinary8, 2, 0xC3, 0x28});
  const auto bad = decode_error(attr);
  EXPECT_EQ(bad.kind(), K::InvalidUtf8);
  EXPECT_EQ(bad.to_string(), "Data is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");

  const Wire content = Wire().list(2).tok("iq").b({wire::kBinary8, 2, 0xC3, 0x28});
  auto node = unmarshal_ref(content.view());
  ASSERT_TRUE(node);
  ASSERT_NE(node->bytes(), nullptr);
  EXPECT_EQ(node->bytes()->size(), 2u);
  // Borrowed: the bytes are the payload's own.
  EXPECT_EQ(node->bytes()->data(), content.bytes().data() + 5);
  EXPECT_EQ(node->content_string()->view(), "\xEF\xBF\xBD(");

  const Wire b20 = Wire().list(2).tok("iq").b({wire::kBinary20, 0xF0, 0x00, 0x05, 1, 2, 3, 4, 5});
  node = unmarshal_ref(b20.view());
  ASSERT_TRUE(node) << node.error();
  EXPECT_EQ(node->bytes()->size(), 5u);
}

TEST(Decoder, RejectsMalformedInput) {
  struct Case {
    Wire wire;
    K kind;
  };
  const Case cases[] = {
      {Wire(), K::UnexpectedEof},
      {Wire({wire::kListEmpty}), K::InvalidNode},
      {Wire().list(0), K::InvalidNode},
      {Wire({0x05}), K::InvalidToken},
      {Wire().list(1).byte(wire::kListEmpty), K::InvalidNode},
      {Wire().list(3).tok("iq").byte(wire::kListEmpty).tok("get"), K::NonStringKey},
      {Wire().list(3).tok("iq").tok("id").list(1), K::InvalidToken},
      {Wire().list(2).tok("iq").byte(0xF2), K::InvalidToken},
      {Wire().list(2).tok("iq").b({wire::kBinary32, 0xFF, 0xFF, 0xFF, 0xFF, 1}), K::UnexpectedEof},
      {Wire().list(2).tok("iq").b({wire::kBinary8, 10, 1}), K::UnexpectedEof},
      {Wire().list(2).tok("iq").list(200), K::UnexpectedEof},
      {Wire().list(2).tok("iq").b({wire::kList16, 0xFF, 0xFF}), K::UnexpectedEof},
      {Wire().list(2).tok("iq").b({wire::kNibble8, 0x7F, 0x11}), K::UnexpectedEof},
      {Wire().list(2).tok("iq").b({wire::kDictionary0}), K::UnexpectedEof},
      {Wire().list(1).tok("iq").byte(0), K::LeftoverData},
  };
  for (const auto& c : cases) {
    const auto error = decode_error(c.wire);
    EXPECT_EQ(error.kind(), c.kind) << error;
  }
  EXPECT_EQ(decode_error(Wire().list(2).tok("iq").byte(0xF2)).byte(), 0xF2);
  EXPECT_EQ(decode_error(Wire().list(1).tok("iq").byte(0)).count(), 1u);
}

Wire nested(std::size_t levels) {
  Wire wire;
  for (std::size_t i = 0; i + 1 < levels; ++i) wire.list(2).tok("iq").list(1);
  wire.list(1).tok("iq");
  return wire;
}

TEST(Decoder, DepthLimit) {
  auto ok = unmarshal_ref(nested(128).view());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(decode_error(nested(129)).kind(), K::MaxDepthExceeded);
  const Wire deep = nested(129);
  Decoder skipper(deep.view());
  EXPECT_EQ(skipper.skip_node(0).error().kind(), K::MaxDepthExceeded);
}

TEST(Decoder, SkipMatchesDecode) {
  // Skipping passes over exactly what decoding reads, and refuses exactly
  // what decoding refuses, with the same error.
  const Wire nested = Wire()
                          .list(4)
                          .tok("message")
                          .tok("id")
                          .b({wire::kNibble8, 0x82, 0x12, 0x3F})
                          .list(3)
                          .append(Wire().list(3).tok("enc").tok("type").tok("pkmsg"))
                          .append(Wire().list(2).tok("enc").b({wire::kBinary8, 3, 0xFF, 0x00, 0x01}))
                          .append(Wire().list(1).b({wire::kDictionary0, 0x00}));
  const Wire cases[] = {
      nested,
      Wire(nested).byte(0x00),  // a trailing byte is left for the caller
      Wire().list(3).tok("iq").tok("to").b({wire::kAdJid, 0x01, 0x02}).raw("1"),
      Wire().list(3).tok("iq").tok("to").b({wire::kAdJid, 0x02, 0x02}).raw("1"),
      Wire().list(3).tok("iq").tok("to").byte(wire::kJidPair).raw("1").raw("nowhere"),
      Wire().list(3).tok("iq").tok("to").byte(wire::kJidPair).byte(wire::kJidPair),
      Wire().list(3).tok("iq").tok("id").b({wire::kBinary8, 2, 0xC3, 0x28}),
      Wire().list(2).tok("iq").b({wire::kBinary8, 2, 0xC3, 0x28}),
      Wire().list(2).tok("iq").b({wire::kNibble8, 0x01, 0xC1}),
      Wire(),
      Wire({wire::kListEmpty}),
      Wire().list(0),
      Wire({0x05}),
      Wire().list(1).byte(wire::kListEmpty),
      Wire().list(3).tok("iq").byte(wire::kListEmpty).tok("get"),
      Wire().list(3).tok("iq").tok("id").list(1),
      Wire().list(2).tok("iq").byte(0xF2),
      Wire().list(2).tok("iq").b({wire::kBinary32, 0xFF, 0xFF, 0xFF, 0xFF, 1}),
      Wire().list(2).tok("iq").list(200),
      Wire().list(2).tok("iq").b({wire::kDictionary0}),
  };
  for (const Wire& c : cases) {
    Decoder decoder(c.view());
    const auto decoded = decoder.read_node_ref(0);
    Decoder skipper(c.view());
    const auto skipped = skipper.skip_node(0);
    ASSERT_EQ(skipped.has_value(), decoded.has_value()) << (decoded ? skipped.error() : decoded.error());
    if (decoded) {
      EXPECT_EQ(skipper.position(), decoder.position());
    } else {
      EXPECT_EQ(skipped.error().kind(), decoded.error().kind()) << decoded.error();
      EXPECT_EQ(skipped.error().to_string(), decoded.error().to_string());
    }
  }

  const auto node = unmarshal_ref(nested.view());
  ASSERT_TRUE(node) << node.error();
  ASSERT_EQ(node->children()->size(), 3u);
  EXPECT_EQ(node->children()->at(2).tag, "read-self");
  EXPECT_EQ(node->children()->at(2).tag.kind(), TextRef::Kind::Static);
}

TEST(Decoder, DuplicateKeysKeepWireOrder) {
  Decoded decoded(Wire().list(5).tok("iq").tok("id").raw("a").tok("id").raw("b"));
  auto& node = decoded.node;
  ASSERT_TRUE(node);
  ASSERT_EQ(node->attrs.size(), 2u);
  EXPECT_EQ(node->attr("id")->string()->view(), "a");
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
