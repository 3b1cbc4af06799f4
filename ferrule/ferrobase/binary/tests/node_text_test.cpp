#include "ferrule/ferrobase/binary/src/node_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::binary {
namespace {

using Lines = std::vector<std::string>;

Bytes text_bytes_nt(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(TextLines, PushSplitsOrEscapesLineFeeds) {
  const struct {
    std::string text;
    bool split;
    Lines lines;
  } cases[] = {
      {"a\nb", true, {"a", "b"}},
      {"a\nb", false, {"a\\nb"}},
      {"a\n", true, {"a", ""}},
      {"plain", true, {"plain"}},
      {"", true, {""}},
      {"", false, {""}},
  };
  for (const auto& c : cases) {
    Lines out;
    text_lines::push(out, c.text, c.split);
    EXPECT_EQ(out, c.lines) << c.text << " split=" << c.split;
  }
}

TEST(TextLines, BytesAreTextOnlyWhenReadable) {
  const struct {
    Bytes bytes;
    bool split;
    Lines lines;
  } cases[] = {
      {text_bytes_nt("hello"), false, {"hello"}},
      {text_bytes_nt("a\nb"), true, {"<!-- 3 bytes -->"}},  // a line feed is a control character
      {{0x01, 0x02}, false, {"<!-- 2 bytes -->"}},
      {{0xFF, 0xFE, 0x41}, false, {"<!-- 3 bytes -->"}},  // not UTF-8
      {{0x7F}, false, {"<!-- 1 bytes -->"}},
      {{0xC2, 0x85}, false, {"<!-- 2 bytes -->"}},              // U+0085, a C1 control
      {{0xC2, 0xA0}, false, {std::string("\xC2\xA0")}},       // U+00A0 is not a control
      {{}, false, {""}},
      {text_bytes_nt("tab\there"), false, {"<!-- 8 bytes -->"}},
  };
  for (const auto& c : cases) {
    Lines out;
    text_to_lines(out, c.bytes, c.split);
    EXPECT_EQ(out, c.lines);
  }
}

TEST(NodeText, FullFormFollowsTheLayoutRules) {
  const struct {
    Node node;
    std::string text;
  } cases[] = {
      {NodeBuilder("iq").attr("type", "get").attr("id", "7").build(), R"(<iq id="7" type="get"/>)"},
      {NodeBuilder("a").children({}).build(), "<a/>"},
      {NodeBuilder("a").string_content("").build(), "<a></a>"},
      {NodeBuilder("a").bytes({1, 2}).build(), "<a><!-- 2 bytes --></a>"},
      {NodeBuilder("a").bytes(text_bytes_nt("abc")).build(), "<a>abc</a>"},
      {NodeBuilder("a").bytes(text_bytes_nt("x\ny")).build(), "<a><!-- 3 bytes --></a>"},
      {NodeBuilder("a").string_content("x\ny").build(), "<a>x\\ny</a>"},
      {NodeBuilder("p").children({NodeBuilder("b").build(), NodeBuilder("c").build()}).build(), "<p><b/><c/></p>"},
      {NodeBuilder("a").attr("v", "<&\"").build(), R"(<a v="<&""/>)"},  // nothing is escaped
      {NodeBuilder("a").attr("to", "x\ny").build(), "<a to=\"x\ny\"/>"},
      {NodeBuilder("p").children({NodeBuilder("c").attr("to", "x\ny").build()}).build(), R"(<p><c to="xy"/></p>)"},
      {NodeBuilder("a").attr("b", "1").attr("ab", "2").attr("B", "3").build(), R"(<a B="3" ab="2" b="1"/>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(node_text(c.node), c.text);
}

TEST(NodeText, DuplicateKeyIsWrittenTwiceWithItsFirstValue) {
  Node node(CompactText("a"));
  node.attrs.push_back(CompactText("k"), AttrValue(CompactText("first")));
  node.attrs.push_back(CompactText("j"), AttrValue(CompactText("x")));
  node.attrs.push_back(CompactText("k"), AttrValue(CompactText("second")));
  EXPECT_EQ(node_text(node), R"(<a j="x" k="first" k="first"/>)");
}

TEST(NodeText, JidValuesUseTheirTextForm) {
  const Jid jid{CompactText("123"), JidServer::Pn, 0, 4, 0};
  const Node node = NodeBuilder("a").attr_jid("to", jid).build();
  EXPECT_EQ(node_text(node), "<a to=\"" + jid.to_string() + "\"/>");
}

TEST(NodeText, ContentLinesAndNodeLines) {
  const Node parent =
      NodeBuilder("p").children({NodeBuilder("c").attr("v", "1\n2").build(), NodeBuilder("d").build()}).build();
  EXPECT_EQ(node_content_lines(parent, false), (Lines{"<c v=\"1", "2\"/>", "<d/>"}));
  EXPECT_EQ(node_lines(NodeBuilder("c").attr("v", "1\n2").build()), (Lines{"<c v=\"1", "2\"/>"}));
  EXPECT_EQ(node_content_lines(NodeBuilder("t").string_content("a\nb").build(), true),
            (Lines{"a", "b"}));
  EXPECT_TRUE(node_content_lines(NodeBuilder("e").build(), false).empty());
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
