#include "ferrule/ferrobase/src/stanza/receipt_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::stanza::receipt {
namespace {

using binary::Node;
using binary::NodeBuilder;
using Ids = std::vector<std::string>;

Node rp_receipt_with_items(std::vector<Node> items) {
  return NodeBuilder("receipt").children({NodeBuilder("list").children(std::move(items)).build()}).build();
}

TEST(ReceiptPieces, MessageIdsListThenOwn) {
  const auto items = [] {
    return std::vector<Node>{NodeBuilder("item").attr("id", "a").attr("server_id", "7").build(),
                             NodeBuilder("item").attr("server_id", "9").build(),  // no id: skipped in id mode
                             NodeBuilder("other").attr("id", "z").attr("server_id", "0").build(),
                             NodeBuilder("item").attr("id", "b").attr("server_id", "8").build()};
  };
  const struct {
    Node receipt;
    bool by_server_id;
    Ids ids;
  } cases[] = {
      {rp_receipt_with_items(items()), false, {"a", "b", "c"}},
      {rp_receipt_with_items(items()), true, {"7", "9", "8"}},
      {NodeBuilder("receipt").build(), false, {"c"}},
      {NodeBuilder("receipt").build(), true, {}},
      {NodeBuilder("receipt").children({NodeBuilder("list").build()}).build(), false, {"c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(message_ids(c.receipt.as_ref(), "c", c.by_server_id), c.ids);
}

TEST(ReceiptPieces, MessageIdsAreBounded) {
  std::vector<Node> items;
  for (std::size_t i = 0; i < kMaxListedIds + 5; ++i) items.push_back(NodeBuilder("item").attr("id", "x").build());
  const auto ids = message_ids(rp_receipt_with_items(std::move(items)).as_ref(), "own", false);
  ASSERT_EQ(ids.size(), kMaxListedIds + 1);
  EXPECT_EQ(ids.back(), "own");
}

TEST(ReceiptPieces, AdjustType) {
  const auto error = [](std::string_view reason, std::string_view type) {
    return NodeBuilder("error").attr("reason", reason).attr("type", type).build();
  };
  const struct {
    std::vector<Node> children;
    ReceiptType in;
    ReceiptType out;
  } cases[] = {
      {{error("lid", "feature-incapable")}, ReceiptTypeName::Delivered, ReceiptTypeName::Sent},
      {{error("lid", "other")}, ReceiptTypeName::Delivered, ReceiptTypeName::Delivered},
      {{error("lid", "feature-incapable")}, ReceiptTypeName::Read, ReceiptTypeName::Read},
      {{}, ReceiptTypeName::Delivered, ReceiptTypeName::Delivered},
      // only the first <error> counts
      {{error("x", "y"), error("lid", "feature-incapable")}, ReceiptTypeName::Delivered, ReceiptTypeName::Delivered},
      {{NodeBuilder("list").build(), error("lid", "feature-incapable")}, ReceiptTypeName::Delivered,
       ReceiptTypeName::Sent},
  };
  for (const auto& c : cases) {
    const Node receipt = NodeBuilder("receipt").children(c.children).build();
    EXPECT_EQ(adjust_type(receipt.as_ref(), c.in), c.out) << c.in.text();
  }
}

TEST(ReceiptPieces, ReadParticipants) {
  const binary::Jid jid{binary::CompactText("111"), binary::JidServer::Lid, 0, 2, 0};
  const Node node = NodeBuilder("participants")
                        .attr("message_id", "M1")
                        .attr("key", "K")
                        .children({NodeBuilder("user")
                                       .attr_jid("jid", jid)
                                       .attr("t", "5")
                                       .attr("participant_pn", "222@u.zaravuzu.net")
                                       .attr("participant_user_name", "n")
                                       .build(),
                                   NodeBuilder("user").attr("jid", "not a jid").build(),
                                   NodeBuilder("user").attr("t", "6").build(),
                                   NodeBuilder("other").attr_jid("jid", jid).build(),
                                   NodeBuilder("user").attr("jid", "333@u.zaravuzu.net").attr("type", "x").build()})
                        .build();
  const auto read = read_participants(node.as_ref());
  EXPECT_EQ(read.message_id, "M1");
  EXPECT_EQ(read.key, "K");
  ASSERT_EQ(read.users.size(), 2u);
  EXPECT_EQ(read.users[0].jid, jid);
  EXPECT_EQ(read.users[0].t, "5");
  EXPECT_EQ(read.users[0].participant_pn, binary::Jid::with_user("222"));
  EXPECT_EQ(read.users[0].participant_user_name, "n");
  EXPECT_EQ(read.users[1].jid, binary::Jid::with_user("333"));
  EXPECT_EQ(read.users[1].type, "x");
  EXPECT_FALSE(read.users[1].t.has_value());

  const auto empty = read_participants(NodeBuilder("participants").build().as_ref());
  EXPECT_EQ(empty, ReceiptParticipants{});
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza::receipt
