// Readers that step through children: child JIDs, receipt users and the
// attribute values of receipt list items.
#include "ferrule/ferrobase/src/stanza/child_readers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ferrule::ferrobase::stanza {
namespace {

using binary::AttrValue;
using binary::CompactText;
using binary::Jid;
using binary::JidServer;
using binary::Node;

Node cr_el(std::string_view tag, std::vector<std::pair<std::string_view, std::string_view>> attrs = {}) {
  Node node{CompactText(tag)};
  for (const auto& [key, value] : attrs)
    node.attrs.push_back(CompactText(key), AttrValue(CompactText(value)));
  return node;
}

Node cr_parent(std::vector<Node> children) {
  Node node{CompactText("participants")};
  node.content = std::move(children);
  return node;
}

const Jid kCrAlice{.user = CompactText("1555"), .server = JidServer::Pn};
const Jid kCrBob{.user = CompactText("77"), .server = JidServer::Lid};

TEST(ChildReadersTest, ChildJidsSkipOtherTagsAndBadJids) {
  const auto parent =
      cr_parent({cr_el("to", {{"jid", kCrAlice.to_string()}}), cr_el("other", {{"jid", "x@lid"}}),
                 cr_el("to"), cr_el("to", {{"jid", "a@b@c"}}), cr_el("to", {{"jid", kCrBob.to_string()}})});
  const auto ref = parent.as_ref();
  auto cursor = ChildCursor::over(ref);
  EXPECT_EQ(node::next_child_jid(cursor, "to"), kCrAlice);
  EXPECT_EQ(node::next_child_jid(cursor, "to"), kCrBob);
  EXPECT_EQ(node::next_child_jid(cursor, "to"), std::nullopt);
  EXPECT_EQ(node::next_child_jid(cursor, "to"), std::nullopt) << "the end stays the end";

  const auto others = cr_parent({cr_el("note"), cr_el("other")});
  const auto others_ref = others.as_ref();
  auto empty = ChildCursor::over(others_ref);
  EXPECT_EQ(node::next_child_jid(empty, "to"), std::nullopt);
  const auto leaf = cr_el("to");
  auto none = ChildCursor::over(leaf.as_ref());
  EXPECT_EQ(node::next_child_jid(none, "to"), std::nullopt);
}

TEST(ChildReadersTest, ReceiptUsersCarryTheirOptionalFields) {
  const auto parent =
      cr_parent({cr_el("user", {{"jid", kCrAlice.to_string()},
                                {"t", "+12"},
                                {"type", "Read-Self"},
                                {"participant_pn", kCrAlice.to_string()},
                                {"participant_username", "al"}}),
                 cr_el("user", {{"t", "5"}}),
                 cr_el("user", {{"jid", kCrBob.to_string()}, {"t", "12x"}, {"participant_pn", "a@b@c"}})});
  const auto ref = parent.as_ref();
  auto cursor = ChildCursor::over(ref);
  EXPECT_EQ(receipt::next_user_entry(cursor), (receipt::ReceiptUserEntry{.jid = kCrAlice,
                                                                         .timestamp = 12,
                                                                         .kind = "Read-Self",
                                                                         .participant_pn = kCrAlice,
                                                                         .participant_username = "al"}));
  EXPECT_EQ(receipt::next_user_entry(cursor), (receipt::ReceiptUserEntry{.jid = kCrBob}));
  EXPECT_EQ(receipt::next_user_entry(cursor), std::nullopt);
}

TEST(ChildReadersTest, ItemValuesSkipItemsWithoutTheKey) {
  const auto list = cr_parent({cr_el("item", {{"id", "a"}}), cr_el("item"), cr_el("note", {{"id", "n"}}),
                               cr_el("item", {{"id", "b"}, {"server_id", "9"}})});
  const auto ref = list.as_ref();
  for (const auto& [key, expected] : std::vector<std::pair<std::string_view, std::vector<std::string>>>{
           {"id", {"a", "b"}}, {"server_id", {"9"}}, {"missing", {}}}) {
    SCOPED_TRACE(key);
    auto values = receipt::item_attr_values(*ref.children(), key);
    std::vector<std::string> got;
    while (auto value = values.next()) got.push_back(*value);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
