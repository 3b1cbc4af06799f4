// Blocklist items, the change and list requests, and the reading of the
// list; the default disappearing-messages request.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/blocklist/blocklist.h"
#include "ferrule/ferrobase/src/iq/disappearing_mode/disappearing_mode.h"

namespace ferrule::ferrobase::iq::blocklist {
namespace {

using binary::CompactText;
using binary::JidServer;
using binary::NodeBuilder;

const Jid kLid{.user = CompactText("900"), .server = JidServer::Lid};
const Jid kPn{.user = CompactText("15550001"), .server = JidServer::Pn};

std::vector<std::string> attr_keys(const Node& node) {
  std::vector<std::string> keys;
  for (const auto& item : node.attrs) keys.emplace_back(std::string_view(item.key));
  return keys;
}

Node item(std::optional<Jid> jid, std::optional<std::string_view> t = std::nullopt) {
  auto builder = NodeBuilder("item");
  if (jid) builder = std::move(builder).attr_jid("jid", *jid);
  if (t) builder = std::move(builder).attr("t", *t);
  return std::move(builder).build();
}

TEST(BlocklistTest, ItemNodeWritesJidActionAndOptionalPnJid) {
  const auto with_pn = item_node(BlocklistChange{.jid = kLid, .action = BlocklistAction::Unblock, .pn_jid = kPn});
  EXPECT_EQ(std::string_view(with_pn.tag), "item");
  EXPECT_EQ(attr_keys(with_pn), (std::vector<std::string>{"jid", "action", "pn_jid"}));
  EXPECT_EQ(*with_pn.attrs.find("jid")->jid(), kLid);
  EXPECT_EQ(with_pn.attrs.find("action")->to_string(), "unblock");
  EXPECT_EQ(*with_pn.attrs.find("pn_jid")->jid(), kPn);
  EXPECT_FALSE(with_pn.content);
  const auto plain = item_node(BlocklistChange{.jid = kPn, .action = BlocklistAction::Block, .pn_jid = std::nullopt});
  EXPECT_EQ(attr_keys(plain), (std::vector<std::string>{"jid", "action"}));
  EXPECT_EQ(plain.attrs.find("action")->to_string(), "block");
}

TEST(BlocklistTest, RequestsGoToTheServerInTheBlocklistNamespace) {
  const auto change = build_change_iq(BlocklistChange{.jid = kPn, .action = BlocklistAction::Block, .pn_jid = {}});
  EXPECT_EQ(change.namespace_, "blocklist");
  EXPECT_EQ(change.type, IqType::Set);
  EXPECT_EQ(change.to, server_jid());
  ASSERT_EQ(std::get<std::vector<Node>>(*change.content).size(), 1u);
  const auto list = build_list_iq();
  EXPECT_EQ(list.type, IqType::Get);
  EXPECT_EQ(list.namespace_, "blocklist");
  EXPECT_FALSE(list.content);
}

TEST(BlocklistTest, ParseItemReadsJidAndOptionalTime) {
  const auto timed = item(kPn, "1700000000");
  EXPECT_EQ(parse_item(timed.as_ref()), (BlocklistEntry{.jid = kPn, .t = 1700000000}));
  const auto vague = item(kPn, "soon");
  EXPECT_EQ(parse_item(vague.as_ref()), (BlocklistEntry{.jid = kPn, .t = std::nullopt}));
  const auto no_jid = item(std::nullopt);
  EXPECT_EQ(parse_item(no_jid.as_ref()).error().message(), "missing required attribute 'jid'");
  const auto bad_jid = NodeBuilder("item").attr("jid", "a@b@c").build();
  EXPECT_EQ(parse_item(bad_jid.as_ref()).error().kind(), BlocklistItemError::Kind::MissingJid);
  const auto other = NodeBuilder("entry").attr_jid("jid", kPn).build();
  const auto wrong = parse_item(other.as_ref());
  EXPECT_EQ(wrong.error().message(), "expected <item>, got <entry>");
  EXPECT_EQ(wrong.error().debug_string(), "WrongTag(\"entry\")");
}

TEST(BlocklistTest, ParseItemsReadsTheListOrTheAnswerItself) {
  std::vector<Node> items;
  items.push_back(item(kPn, "5"));
  items.push_back(item(std::nullopt));
  items.push_back(NodeBuilder("note").build());
  items.push_back(item(kLid));
  const auto wrapped =
      NodeBuilder("iq").children({NodeBuilder("list").children(std::vector<Node>(items)).build()}).build();
  const auto bare = NodeBuilder("iq").children(std::move(items)).build();
  for (const auto* answer : {&wrapped, &bare}) {
    const auto read = parse_items(*answer);
    EXPECT_EQ(read.entries, (std::vector<BlocklistEntry>{{.jid = kPn, .t = 5}, {.jid = kLid, .t = std::nullopt}}));
    EXPECT_EQ(read.warnings,
              (std::vector<std::string>{"Failed to parse blocklist entry: missing required attribute 'jid'"}));
  }
  EXPECT_TRUE(parse_items(NodeBuilder("iq").build()).entries.empty());
}

TEST(DisappearingModeTest, SetRequestCarriesTheDurationInDecimal) {
  for (const std::uint32_t seconds : {86400u, 0u, 4294967295u}) {
    const auto request = disappearing_mode::build_set_iq(seconds);
    EXPECT_EQ(request.namespace_, "disappearing_mode");
    EXPECT_EQ(request.type, IqType::Set);
    EXPECT_EQ(request.to, server_jid());
    const auto& mode = std::get<std::vector<Node>>(*request.content).at(0);
    EXPECT_EQ(std::string_view(mode.tag), "disappearing_mode");
    EXPECT_EQ(attr_keys(mode), (std::vector<std::string>{"duration"}));
    EXPECT_EQ(mode.attrs.find("duration")->to_string(), std::to_string(seconds));
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::blocklist
