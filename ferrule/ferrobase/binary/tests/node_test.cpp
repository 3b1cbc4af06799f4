#include "ferrule/ferrobase/binary/src/node.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/token.h"
#include "ferrule/ferrobase/binary/tests/wire_bytes.h"

namespace ferrule::ferrobase::binary {
namespace {

using testing::Wire;

TEST(CompactTextStorage, InlineHeapAndStatic) {
  EXPECT_TRUE(CompactText(std::string(24, 'a')).is_inline());
  EXPECT_TRUE(CompactText(std::string(25, 'a')).is_heap());
  std::string long_text(40, 'z');
  const char* buffer = long_text.data();
  const CompactText adopted(std::move(long_text));
  EXPECT_EQ(adopted.data(), buffer);
  const auto copy = adopted;
  EXPECT_NE(copy.data(), adopted.data());
  EXPECT_EQ(copy, adopted);
  static constexpr std::string_view kConst = "constant";
  const auto fixed = CompactText::from_static(kConst);
  const auto fixed_copy = fixed;
  EXPECT_EQ(fixed_copy.data(), kConst.data());
}

TEST(NodeRefTo, OwnedKeepsTokensStaticAndCopiesTheRest) {
  const Wire wire = Wire()
                        .list(9)
                        .raw("custom")
                        .tok("id")
                        .raw("1")
                        .tok("type")
                        .raw("get")
                        .raw("to")
                        .raw("x")
                        .raw("from")
                        .raw("y");
  const auto node = unmarshal_ref(wire.view());
  ASSERT_TRUE(node) << node.error();
  const Node owned = node->to_owned();
  EXPECT_FALSE(owned.tag.is_static());
  EXPECT_EQ(owned.tag, "custom");
  EXPECT_TRUE(owned.attrs[0].key.is_static());
  EXPECT_EQ(owned.attrs[0].key.data(), token::kSingleByteTokens[8].data());
  EXPECT_TRUE(owned.attrs[2].key.is_static());  // "to" read raw is still a token
  EXPECT_EQ(owned.attrs.size(), 4u);
  EXPECT_FALSE(owned.attrs.is_inline());

  const Wire three_wire = Wire().list(7).tok("iq").tok("id").raw("1").tok("to").raw("2").tok("type").raw("3");
  const auto three = unmarshal_ref(three_wire.view());
  ASSERT_TRUE(three);
  EXPECT_TRUE(three->to_owned().attrs.is_inline());
}

TEST(NodeRefLookups, ChildrenAndPaths) {
  const Wire wire = Wire()
                        .list(2)
                        .tok("iq")
                        .list(2)
                        .append(Wire().list(2).tok("list").list(1).append(Wire().list(2).tok("item").raw("a")))
                        .append(Wire().list(2).tok("item").raw("b"));
  const auto node = unmarshal_ref(wire.view());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->child_by_tag("item")->content_string()->view(), "b");
  EXPECT_EQ(node->child_at_path({"list", "item"})->content_string()->view(), "a");
  EXPECT_EQ(node->child_at_path({}), &*node);
  EXPECT_EQ(node->child_at_path({"list", "nothing"}), nullptr);
  EXPECT_EQ(node->child_at_path({"item", "item"}), nullptr);  // item has text content
  EXPECT_EQ(node->child_by_tag("item")->child_by_tag("x"), nullptr);
}

TEST(AttrValues, TextAndJidConversions) {
  const AttrValueRef text(TextRef::slice("not a jid"));
  EXPECT_FALSE(text.to_jid().has_value());
  const AttrValueRef jid_text(TextRef::slice("1:2@lid"));
  EXPECT_EQ(jid_text.to_jid(), (Jid{CompactText("1"), JidServer::Lid, 0, 2, 0}));
  const AttrValueRef jid(JidRef{TextRef::slice("5"), JidServer::Bot, 3, 0, 0});
  EXPECT_EQ(jid.to_cow_str().view(), "5.3@bot");
}

TEST(NodeAsRef, BorrowsWithoutCopying) {
  const Node node = NodeBuilder("iq")
                        .attr("id", std::string(30, 'i'))
                        .attr_jid("to", Jid{CompactText("1"), JidServer::Lid, 0, 0, 0})
                        .bytes(Bytes{1, 2, 3})
                        .build();
  const NodeRef ref = node.as_ref();
  EXPECT_EQ(ref.tag.data(), node.tag.data());
  EXPECT_EQ(ref.attrs[0].value.string()->data(), node.attrs[0].value.string()->data());
  EXPECT_EQ(ref.bytes()->data(), std::get<Bytes>(*node.content).data());
  EXPECT_EQ(ref.to_owned(), node);
  EXPECT_EQ(node.attr_str("to")->view(), "1@lid");
  EXPECT_EQ(node.attr_str("id")->data(), node.attrs[0].value.string()->data());
  EXPECT_EQ(node.attr_str("nope"), std::nullopt);
}

TEST(SharedBytesViews, SliceShareTheBuffer) {
  const SharedBytes frame(Bytes{9, 8, 7, 6, 5});
  const auto inner = shared_bytes_of(frame, frame.span().subspan(1, 3));
  EXPECT_TRUE(inner.shares_buffer_with(frame));
  EXPECT_EQ(inner, (Bytes{8, 7, 6}));
  EXPECT_TRUE(shared_bytes_of(frame, ByteView()).empty());
  const Bytes elsewhere{1, 2};
  EXPECT_DEATH((void)shared_bytes_of(frame, elsewhere), "slice is not within the backing buffer");
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
