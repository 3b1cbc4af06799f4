#include "ferrule/ferrobase/binary/src/node_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>

namespace ferrule::ferrobase::binary {
namespace {

TEST(NodeBuilderAttrs, ReplaceKeepsPositionAndFourthMovesToHeap) {
  const Node node = NodeBuilder("iq").attr("id", "1").attr("type", "get").attr("id", "2").build();
  ASSERT_EQ(node.attrs.size(), 2u);
  EXPECT_EQ(node.attrs[0].key, "id");
  EXPECT_EQ(*node.attrs[0].value.string(), "2");
  EXPECT_TRUE(node.attrs.is_inline());

  const Node four = NodeBuilder("iq").attr("a", "1").attr("b", "2").attr("c", "3").attr("d", "4").build();
  EXPECT_FALSE(four.attrs.is_inline());
  ASSERT_EQ(four.attrs.size(), 4u);
  EXPECT_EQ(four.attrs[0].key, "a");
  EXPECT_EQ(four.attrs[2].key, "c");
  EXPECT_EQ(four.attrs[3].key, "d");
  EXPECT_TRUE(four.attrs[0].key.is_static());
}

constexpr std::string_view kKeyConstant = "xmlns";

TEST(NodeBuilderAttrs, KeysMayBeNamedConstants) {
  const Node node = NodeBuilder("iq").attr(kKeyConstant, "w:p").build();
  EXPECT_EQ(node.attrs[0].key.data(), kKeyConstant.data());
}

TEST(NodeBuilderAttrs, OwnedStringsAndJidCopies) {
  const Node empty = NodeBuilder("iq").attr_string("id", std::string()).build();
  EXPECT_EQ(*empty.attrs[0].value.string(), "");

  std::string long_text(40, 'x');
  const char* buffer = long_text.data();
  const Node adopted = NodeBuilder("iq").attr_string("id", std::move(long_text)).build();
  EXPECT_EQ(adopted.attrs[0].value.string()->data(), buffer);

  auto jid = std::make_unique<Jid>(Jid{CompactText(std::string(30, '1')), JidServer::Lid, 0, 2, 0});
  const Node with_jid = NodeBuilder("iq").attr_jid("to", *jid).build();
  jid->user = CompactText("changed");
  jid.reset();
  EXPECT_EQ(with_jid.attrs[0].value.jid()->user, std::string(30, '1'));
}

TEST(NodeBuilderContent, LaterContentReplaces) {
  const Node node = NodeBuilder("iq").string_content("a").string_content("b").build();
  EXPECT_EQ(std::get<CompactText>(*node.content), "b");
  const Node owned = NodeBuilder("iq").bytes(Bytes{1}).string_content_owned(std::string(30, 'c')).build();
  EXPECT_EQ(std::get<CompactText>(*owned.content), std::string(30, 'c'));
  EXPECT_TRUE(NodeBuilder("iq").build().tag.is_static());
  EXPECT_FALSE(NodeBuilder("not-a-token-tag").build().tag.is_static());
}

TEST(NodeBuilderAttrs, NumbersAreWrittenAsDecimalText) {
  const Node node = NodeBuilder("iq")
                        .attr_u8("a", 0)
                        .attr_u8("b", 255)
                        .attr_i32("c", -5)
                        .attr_i32("d", std::numeric_limits<std::int32_t>::min())
                        .attr_u64("e", std::numeric_limits<std::uint64_t>::max())
                        .attr_u64("f", 7)
                        .build();
  const char* expected[] = {"0", "255", "-5", "-2147483648", "18446744073709551615", "7"};
  ASSERT_EQ(node.attrs.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(*node.attrs[i].value.string(), expected[i]) << i;
}

TEST(NodeBuilderAttrs, IdSetTwiceKeepsItsFirstPosition) {
  const Node node = NodeBuilder("message").id("first").attr("type", "text").id("second").build();
  ASSERT_EQ(node.attrs.size(), 2u);
  EXPECT_EQ(node.attrs[0].key, "id");
  EXPECT_EQ(*node.attrs[0].value.string(), "second");
}

TEST(NodeBuilderAttrs, ReadyValuesAndTheTypeAndToSetters) {
  const Jid group{CompactText("123"), JidServer::Group, 0, 0, 0};
  Node node = NodeBuilder("iq").attr_value("to", AttrValue(CompactText("x"))).attr("type", "get").build();
  node.attrs.set_type("set");
  node.attrs.set_to(group);
  node.attrs.set_type("result");
  ASSERT_EQ(node.attrs.size(), 2u);
  EXPECT_EQ(node.attrs[0].key, "to");
  ASSERT_NE(node.attrs[0].value.jid(), nullptr);
  EXPECT_EQ(*node.attrs[0].value.jid(), group);
  EXPECT_EQ(*node.attrs[1].value.string(), "result");
}

TEST(NodeBuilderContent, BytesAfterChildrenLeaveOnlyTheBytes) {
  const Node node = NodeBuilder("iq").children({NodeBuilder("a").build()}).bytes(Bytes{1, 2}).build();
  ASSERT_TRUE(node.content);
  EXPECT_EQ(std::get<Bytes>(*node.content), (Bytes{1, 2}));
  EXPECT_EQ(node.children(), nullptr);
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
