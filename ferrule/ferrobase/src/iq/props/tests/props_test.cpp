// The A/B properties request and the streaming read of its answer.
#include "ferrule/ferrobase/src/iq/props/props.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/stream.h"

namespace ferrule::ferrobase::iq::props {
namespace {

using binary::CompactText;
using binary::NodeBuilder;

std::vector<std::pair<std::string, std::string>> props_attrs(const Node& node) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : node.attrs) out.emplace_back(std::string_view(item.key), item.value.to_string());
  return out;
}

Node props_el(std::string_view tag, std::vector<std::pair<std::string_view, std::string_view>> attrs,
              std::optional<std::vector<Node>> children = std::nullopt) {
  Node node{CompactText(tag)};
  for (const auto& [key, value] : attrs) node.attrs.push_back(CompactText(key), CompactText(value));
  if (children) node.content = std::move(*children);
  return node;
}

/// Encodes `answer`, opens a stream on it and enters the root.
binary::NodeStream props_stream(const Node& answer) {
  auto bytes = binary::encoder::marshal(answer);
  EXPECT_TRUE(bytes.has_value());
  auto stream = binary::NodeStream::create(binary::SharedBytes(std::move(*bytes)));
  EXPECT_TRUE(stream.has_value());
  auto root = stream->next();
  EXPECT_TRUE(root && *root);
  return std::move(*stream);
}

std::expected<PropsResponse, PropsError> read_props(const Node& answer,
                                                    std::optional<std::unordered_set<std::uint32_t>> filter) {
  auto stream = props_stream(answer);
  auto read = parse_props_stream(stream, filter);
  if (read) {
    // The reader stops after </props>; the rest of the stream still reads.
    auto left = stream.leave();
    EXPECT_TRUE(left.has_value());
    EXPECT_TRUE(stream.finish().has_value());
  }
  return read;
}

TEST(PropsTest, RequestCarriesProtocolThenHashAndRefreshId) {
  const auto full = build_props_iq({});
  EXPECT_EQ(full.namespace_, "abt");
  EXPECT_EQ(full.type, IqType::Get);
  EXPECT_EQ(full.to, server_jid());
  const auto& only = std::get<std::vector<Node>>(*full.content).at(0);
  EXPECT_EQ(only.tag.view(), "props");
  EXPECT_EQ(props_attrs(only), (std::vector<std::pair<std::string, std::string>>{{"protocol", "1"}}));
  EXPECT_FALSE(only.content.has_value());

  const auto delta = build_props_iq({.hash = "h1", .refresh_id = 4294967295u});
  EXPECT_EQ(props_attrs(std::get<std::vector<Node>>(*delta.content).at(0)),
            (std::vector<std::pair<std::string, std::string>>{
                {"protocol", "1"}, {"hash", "h1"}, {"refresh_id", "4294967295"}}));
}

TEST(PropsTest, UnsignedTextsReadLeniently) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> value;
  };
  for (const auto& c :
       {Case{"+60", 60}, Case{"60", 60}, Case{"4294967295", 4294967295u}, Case{"4294967296", {}},
        Case{"-1", {}}, Case{"", {}}, Case{"+", {}}, Case{"6x", {}}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_u32_text(c.text), c.value);
  }
}

Node props_answer() {
  return props_el(
      "iq", {{"type", "result"}},
      std::vector<Node>{
          props_el("other", {},
                   std::vector<Node>{props_el("prop", {{"config_code", "1"}, {"config_value", "x"}})}),
          props_el("props",
                   {{"ab_key", "k"},
                    {"hash", "h"},
                    {"refresh", "+60"},
                    {"refresh_id", "-1"},
                    {"delta_update", "True"}},
                   std::vector<Node>{
                       props_el("prop", {{"config_code", "5"}, {"config_value", "1"}}),
                       props_el("prop", {{"config_code", "0"}, {"config_value", "1"}}),
                       props_el("prop", {{"config_code", "12"}}),
                       props_el("note", {},
                                std::vector<Node>{
                                    props_el("prop", {{"config_code", "8"}, {"config_value", "z"}})}),
                       props_el("flag", {{"config_code", "9"}, {"config_value", "q"}}),
                       props_el("prop", {{"config_code", "7"}, {"config_value", "on"}}),
                   }),
          props_el("after", {})});
}

TEST(PropsTest, AnswerIsReadFromTheStreamSkippingOtherSubtrees) {
  const auto read = read_props(props_answer(), std::nullopt);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->ab_key, "k");
  EXPECT_EQ(read->hash, "h");
  EXPECT_EQ(read->refresh, 60u);
  EXPECT_EQ(read->refresh_id, std::nullopt);
  EXPECT_FALSE(read->delta_update) << "only the exact text true counts";
  EXPECT_EQ(read->props, (std::vector<PropEntry>{{5, "1"}, {7, "on"}}));
}

TEST(PropsTest, FilterKeepsOnlyItsCodesAndAnEmptyFilterKeepsNone) {
  const auto five = read_props(props_answer(), std::unordered_set<std::uint32_t>{5});
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->props, (std::vector<PropEntry>{{5, "1"}}));
  const auto none = read_props(props_answer(), std::unordered_set<std::uint32_t>{});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->props.empty());
  EXPECT_EQ(none->hash, "h") << "the header is read all the same";

  const auto delta = read_props(
      props_el("iq", {}, std::vector<Node>{props_el("props", {{"delta_update", "true"}})}), std::nullopt);
  ASSERT_TRUE(delta.has_value());
  EXPECT_TRUE(delta->delta_update);
}

TEST(PropsTest, MissingPropsAndOverlongListsFail) {
  auto stream = props_stream(props_el("iq", {}, std::vector<Node>{props_el("other", {})}));
  const auto missing = parse_props_stream(stream, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "<props> child not found");

  std::vector<Node> many;
  for (std::size_t i = 0; i <= kMaxProps; ++i)
    many.push_back(props_el("prop", {{"config_code", "3"}, {"config_value", "v"}}));
  auto long_stream =
      props_stream(props_el("iq", {}, std::vector<Node>{props_el("props", {}, std::move(many))}));
  const auto too_long = parse_props_stream(long_stream, std::nullopt);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "more than 20000 <prop> entries");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::props
