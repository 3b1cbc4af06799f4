// Tests of the relay lookup's matching rules: the root itself, the exact
// tag, and byte contents.
#include <gtest/gtest.h>

#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/voip_control/relay_description.h"

namespace ferrule::ferrobase::voip_control {
namespace {

using binary::Node;
using binary::NodeBuilder;

Node rl_parent(std::string_view tag, std::vector<Node> children) {
  return NodeBuilder(tag).children(std::move(children)).build();
}

TEST(RelayLookup, TheRootWinsOverItsOwnRelayChild) {
  std::vector<Node> children;
  children.push_back(NodeBuilder("relay").attr_string("uuid", "child").build());
  const Node root = NodeBuilder("relay").attr_string("uuid", "root").children(std::move(children)).build();
  EXPECT_EQ(find_relay(root), &root);
}

TEST(RelayLookup, PreOrderFindsTheDeeperEarlierRelay) {
  std::vector<Node> first_children;
  first_children.push_back(NodeBuilder("a").build());
  first_children.push_back(NodeBuilder("relay").attr_string("uuid", "deeper").build());
  std::vector<Node> top;
  top.push_back(rl_parent("first", std::move(first_children)));
  top.push_back(NodeBuilder("b").build());
  top.push_back(NodeBuilder("relay").attr_string("uuid", "third child").build());
  const Node root = rl_parent("call", std::move(top));
  const Node* found = find_relay(root);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->attr_str("uuid")->view(), "deeper");
}

TEST(RelayLookup, OnlyTheExactTagMatchesAndByteContentIsNotSearched) {
  std::vector<Node> near_misses;
  near_misses.push_back(NodeBuilder("Relay").build());
  near_misses.push_back(NodeBuilder("RELAY").build());
  near_misses.push_back(NodeBuilder("relay_latency").build());
  near_misses.push_back(NodeBuilder("rela").build());
  near_misses.push_back(NodeBuilder("te").bytes({'r', 'e', 'l', 'a', 'y'}).build());
  EXPECT_EQ(find_relay(rl_parent("call", std::move(near_misses))), nullptr);
  EXPECT_EQ(find_relay(NodeBuilder("call").string_content("relay").build()), nullptr);
}

}  // namespace
}  // namespace ferrule::ferrobase::voip_control
