#include "ferrule/ferrobase/binary/src/collect_tagged.h"

#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::binary {
namespace {

using CtResult = std::expected<std::optional<std::string>, std::string>;

/// Reads "v": "skip" declines the child, "bad…" fails with the value.
CtResult ct_reader(const Node& node, int& calls) {
  ++calls;
  const auto* value = node.attrs.find("v");
  const std::string text = value == nullptr ? "" : value->to_string();
  if (text == "skip") return std::optional<std::string>();
  if (text.rfind("bad", 0) == 0) return std::unexpected(text);
  return std::optional<std::string>(text);
}

Node ct_child(std::string_view tag, std::string_view v) { return NodeBuilder(tag).attr("v", v).build(); }

TEST(CollectTagged, Table) {
  const struct {
    std::vector<Node> children;
    std::vector<std::string> values;
    std::string error;  // empty: success
    int calls;
  } cases[] = {
      {{}, {}, "", 0},
      {{ct_child("p", "a"), ct_child("x", "bad-other-tag"), ct_child("p", "b")}, {"a", "b"}, "", 2},
      {{ct_child("p", "a"), ct_child("p", "skip"), ct_child("p", "c")}, {"a", "c"}, "", 3},
      {{ct_child("p", "a"), ct_child("p", "b"), ct_child("p", "bad3"), ct_child("p", "bad4")}, {}, "bad3", 3},
      {{ct_child("pp", "a"), ct_child("P", "b")}, {}, "", 0},
  };
  for (const auto& c : cases) {
    int calls = 0;
    const auto result =
        collect_tagged(std::span<const Node>(c.children), "p", [&](const Node& n) { return ct_reader(n, calls); });
    EXPECT_EQ(calls, c.calls);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, c.values);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(CollectTagged, BorrowedChildren) {
  const Node parent = NodeBuilder("g").children({ct_child("p", "a"), ct_child("q", "b")}).build();
  const NodeRef ref = parent.as_ref();
  int calls = 0;
  const auto result = collect_tagged(std::span<const NodeRef>(*ref.children()), "q", [&](const NodeRef& n) {
    ++calls;
    return CtResult(std::optional<std::string>(std::string(n.attr_text("v")->view())));
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::vector<std::string>{"b"});
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
