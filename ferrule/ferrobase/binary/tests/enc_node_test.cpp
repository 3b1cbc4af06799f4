// The <enc> and <to> elements of outgoing ciphertexts: attribute order,
// JID-typed "jid", byte content moved in unchanged.
#include "ferrule/ferrobase/binary/src/enc_node.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ferrule::ferrobase::binary {
namespace {

/// "key=value" for every attribute, in order.
std::vector<std::string> enc_test_attr_list(const Node& node) {
  std::vector<std::string> out;
  for (const auto& attr : node.attrs) out.push_back(std::string(attr.key.view()) + "=" + attr.value.to_string());
  return out;
}

TEST(EncNode, AttributeOrderForEveryOptionCombination) {
  const struct {
    std::optional<std::string_view> media_type;
    bool hide;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, false, {"v=2", "type=skmsg"}},
      {"image", false, {"v=2", "type=skmsg", "mediatype=image"}},
      {std::nullopt, true, {"v=2", "type=skmsg", "decrypt-fail=hide"}},
      {"ptt", true, {"v=2", "type=skmsg", "mediatype=ptt", "decrypt-fail=hide"}},
  };
  for (const auto& c : cases) {
    const Node enc = build_enc_element(EncKind::SenderKeyMsg, Bytes{1, 2, 3}, c.media_type, c.hide);
    EXPECT_EQ(enc.tag.view(), "enc");
    EXPECT_EQ(enc_test_attr_list(enc), c.expected);
    ASSERT_TRUE(enc.content.has_value());
    const auto* bytes = std::get_if<Bytes>(&*enc.content);
    ASSERT_NE(bytes, nullptr) << "the ciphertext must be byte content, not text";
    EXPECT_EQ(*bytes, (Bytes{1, 2, 3}));
  }
}

TEST(EncNode, ToElementWrapsOnePairwiseEnc) {
  Jid device = Jid::with_user_server("15551234567", JidServer::Pn);
  device.device = 3;
  const Node to = build_enc_node(DeviceCiphertext{Bytes{9, 8, 7, 6}, device, EncKind::PreKeyMsg, true}, "video", true);
  EXPECT_EQ(to.tag.view(), "to");
  ASSERT_EQ(to.attrs.size(), 1U);
  EXPECT_EQ(to.attrs[0].key.view(), "jid");
  ASSERT_TRUE(to.attrs[0].value.is_jid()) << "the device travels as a JID value, not as text";
  EXPECT_EQ(*to.attrs[0].value.jid(), device);
  const auto* children = to.children();
  ASSERT_NE(children, nullptr);
  ASSERT_EQ(children->size(), 1U);
  const Node& enc = children->front();
  EXPECT_EQ(enc_test_attr_list(enc),
            (std::vector<std::string>{"v=2", "type=pkmsg", "mediatype=video", "decrypt-fail=hide"}));
  EXPECT_EQ(std::get<Bytes>(*enc.content), (Bytes{9, 8, 7, 6}));
}

TEST(EncNode, KindTextsAndEmptyCiphertext) {
  EXPECT_EQ(enc_kind_text(EncKind::Msg), "msg");
  EXPECT_EQ(enc_kind_text(EncKind::PreKeyMsg), "pkmsg");
  EXPECT_EQ(enc_kind_text(EncKind::SenderKeyMsg), "skmsg");
  const Node to = build_enc_node(DeviceCiphertext{Bytes{}, Jid::with_user("1"), EncKind::Msg, false}, std::nullopt,
                                 false);
  const Node& enc = to.children()->front();
  EXPECT_EQ(enc_test_attr_list(enc), (std::vector<std::string>{"v=2", "type=msg"}));
  ASSERT_TRUE(enc.content.has_value());
  EXPECT_TRUE(std::get<Bytes>(*enc.content).empty());
}

TEST(EncNode, EqualsAStanzaWrittenAttributeByAttribute) {
  // What the receive side reads back: the same tags, attributes and content.
  Jid device = Jid::with_user_server("42", JidServer::Lid);
  device.device = 7;
  const Node built = build_enc_node(DeviceCiphertext{Bytes{0xAA, 0xBB}, device, EncKind::Msg, false}, "document", false);
  Node enc(CompactText("enc"));
  enc.attrs.push_back(CompactText("v"), AttrValue(CompactText("2")));
  enc.attrs.push_back(CompactText("type"), AttrValue(CompactText("msg")));
  enc.attrs.push_back(CompactText("mediatype"), AttrValue(CompactText("document")));
  enc.content = NodeContent(Bytes{0xAA, 0xBB});
  Node to(CompactText("to"));
  to.attrs.push_back(CompactText("jid"), AttrValue(device));
  to.content = NodeContent(std::vector<Node>{enc});
  EXPECT_EQ(built, to);
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
