#include "ferrule/ferrobase/binary/src/node_debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::binary {
namespace {

Jid user_jid(std::string_view user) { return Jid{CompactText(user), JidServer::Pn, 0, 0, 0}; }

TEST(NodeDebug, NodeWithOneAttributeAndNoContent) {
  const Node node = NodeBuilder("iq").attr("type", "result").build();
  EXPECT_EQ(debug_string(node), R"(Node { tag: "iq", attrs: Attrs([("type", String("result"))]), content: None })");
}

TEST(NodeDebug, ContentVariants) {
  const struct {
    Node node;
    std::string content;
  } cases[] = {
      {NodeBuilder("a").bytes({0, 7, 255}).build(), "Some(Bytes([0, 7, 255]))"},
      {NodeBuilder("a").bytes({}).build(), "Some(Bytes([]))"},
      {NodeBuilder("a").string_content("say \"hi\"\n").build(), R"(Some(String("say \"hi\"\n")))"},
      {NodeBuilder("a").children({}).build(), "Some(Nodes([]))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_string(c.node), R"(Node { tag: "a", attrs: Attrs([]), content: )" + c.content + " }");
  }
}

TEST(NodeDebug, ChildNodesNestInTheirOwnForm) {
  const Node node = NodeBuilder("list")
                        .children({NodeBuilder("item").attr("id", "1").build(),
                                   NodeBuilder("item").children({NodeBuilder("leaf").build()}).build()})
                        .build();
  EXPECT_EQ(debug_string(node),
            R"(Node { tag: "list", attrs: Attrs([]), content: Some(Nodes([)"
            R"(Node { tag: "item", attrs: Attrs([("id", String("1"))]), content: None }, )"
            R"(Node { tag: "item", attrs: Attrs([]), content: Some(Nodes([)"
            R"(Node { tag: "leaf", attrs: Attrs([]), content: None }])) }])) })");
}

TEST(NodeDebug, JidAttributePrintsTheJidRecord) {
  const Node node = NodeBuilder("message").attr_jid("to", user_jid("15550001")).build();
  EXPECT_EQ(debug_string(node.attrs),
            R"(Attrs([("to", Jid(Jid { user: "15550001", server: Pn, agent: 0, device: 0, integrator: 0 }))]))");
}

TEST(NodeDebug, AttributeListIsTheSameInlineAndOnTheHeap) {
  Attrs attrs;
  std::string expected = "Attrs([";
  const char* keys[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) {
    attrs.push_back(CompactText(keys[i]), AttrValue(CompactText(std::to_string(i))));
    if (i > 0) expected += ", ";
    expected += "(\"" + std::string(keys[i]) + "\", String(\"" + std::to_string(i) + "\"))";
  }
  ASSERT_FALSE(attrs.is_inline());
  EXPECT_EQ(debug_string(attrs), expected + "])");

  const Node small = NodeBuilder("x").attr("a", "0").build();
  ASSERT_TRUE(small.attrs.is_inline());
  EXPECT_EQ(debug_string(small.attrs), R"(Attrs([("a", String("0"))]))");
  EXPECT_EQ(debug_string(Attrs{}), "Attrs([])");
}

TEST(NodeDebug, JidFieldsAndServerNames) {
  const struct {
    JidServer server;
    const char* name;
  } servers[] = {
      {JidServer::Pn, "Pn"},         {JidServer::Lid, "Lid"},
      {JidServer::Group, "Group"},   {JidServer::Broadcast, "Broadcast"},
      {JidServer::Newsletter, "Newsletter"}, {JidServer::Hosted, "Hosted"},
      {JidServer::HostedLid, "HostedLid"},   {JidServer::Zizadurez, "Zizadurez"},
      {JidServer::Interop, "Interop"}, {JidServer::Bot, "Bot"},
      {JidServer::Call, "Call"},
  };
  for (const auto& s : servers) EXPECT_EQ(debug_string(s.server), s.name);
  EXPECT_EQ(debug_string(static_cast<JidServer>(10)), "JidServer(10)");

  const Jid jid{CompactText("a\"b"), JidServer::Hosted, 3, 21, 400};
  EXPECT_EQ(debug_string(jid), R"(Jid { user: "a\"b", server: Hosted, agent: 3, device: 21, integrator: 400 })");
  EXPECT_EQ(debug_string(JidRef::of(jid)),
            R"(JidRef { user: "a\"b", server: Hosted, agent: 3, device: 21, integrator: 400 })");
}

TEST(NodeDebug, BorrowedNodesNameTheirBorrowedTypes) {
  const Node owned = NodeBuilder("iq")
                         .attr("type", "get")
                         .attr_jid("to", Jid{CompactText("9"), JidServer::Lid, 0, 4, 0})
                         .children({NodeBuilder("ping").bytes({1}).build()})
                         .build();
  const NodeRef borrowed = owned.as_ref();
  EXPECT_EQ(debug_string(borrowed),
            R"(NodeRef { tag: "iq", attrs: Attrs([("type", String("get")), )"
            R"(("to", Jid(JidRef { user: "9", server: Lid, agent: 0, device: 4, integrator: 0 }))]), )"
            R"(content: Some(Nodes([NodeRef { tag: "ping", attrs: Attrs([]), content: Some(Bytes([1])) }])) })");
  EXPECT_EQ(debug_string(*borrowed.attr("type")), R"(String("get"))");
}

TEST(NodeDebug, PrettyFormIndentsEachLevel) {
  const Node node = NodeBuilder("iq").attr("type", "result").build();
  EXPECT_EQ(debug_string(node, true),
            "Node {\n"
            "    tag: \"iq\",\n"
            "    attrs: Attrs(\n"
            "        [\n"
            "            (\n"
            "                \"type\",\n"
            "                String(\n"
            "                    \"result\",\n"
            "                ),\n"
            "            ),\n"
            "        ],\n"
            "    ),\n"
            "    content: None,\n"
            "}");
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
