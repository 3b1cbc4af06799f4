#include "ferrule/src/client/lifecycle/server_requests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::client::lifecycle {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;

Node answer_with(std::vector<Node> children) {
  return NodeBuilder("iq").attr("type", "result").children(std::move(children)).build();
}

std::string attr(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  return value ? value->str() : std::string("<none>");
}

TEST(PropsRequest, CarriesProtocolAndOnlyTheGivenHashAndRefreshId) {
  const auto full = build_props_request(std::nullopt, std::nullopt);
  EXPECT_EQ(full.namespace_, "abt");
  EXPECT_EQ(full.type, ferrule::ferrobase::iq::IqType::Get);
  EXPECT_EQ(full.to, ferrule::ferrobase::iq::server_jid());
  const auto& props = std::get<std::vector<Node>>(*full.content).at(0);
  EXPECT_EQ(props.tag, "props");
  EXPECT_EQ(props.attrs.size(), 1u);
  EXPECT_EQ(attr(props, "protocol"), "1");

  const auto delta = build_props_request("abc", 7);
  const auto& delta_props = std::get<std::vector<Node>>(*delta.content).at(0);
  EXPECT_EQ(attr(delta_props, "hash"), "abc");
  EXPECT_EQ(attr(delta_props, "refresh_id"), "7");
}

TEST(PropsAnswer, ReadsAttributesAndSkipsUnreadableEntries) {
  const auto answer = answer_with({NodeBuilder("props")
                                       .attr("hash", "h")
                                       .attr("delta_update", "true")
                                       .attr("refresh", "3600")
                                       .attr("ab_key", "k")
                                       .children({
                                           NodeBuilder("prop").attr("config_code", "865").attr("config_value", "9").build(),
                                           NodeBuilder("prop").attr("config_code", "x1").attr("config_value", "9").build(),
                                           NodeBuilder("prop").attr("config_code", "4294967296").attr("config_value", "1").build(),
                                           NodeBuilder("prop").attr("config_code", "12").build(),
                                           NodeBuilder("prop").attr("config_code", "13")
                                               .attr("config_value", std::string(kMaxPropValueBytes + 1, 'a')).build(),
                                           NodeBuilder("other").build(),
                                           NodeBuilder("prop").attr("config_code", "4294967295").attr("config_value", "").build(),
                                       })
                                       .build()});
  const auto parsed = parse_props_answer(answer);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->hash, "h");
  EXPECT_TRUE(parsed->delta_update);
  EXPECT_EQ(parsed->refresh, "3600");
  EXPECT_EQ(parsed->refresh_id, std::nullopt);
  EXPECT_EQ(parsed->ab_key, "k");
  ASSERT_EQ(parsed->properties.size(), 2u);
  EXPECT_EQ(parsed->properties[0].code, 865u);
  EXPECT_EQ(parsed->properties[0].value, "9");
  EXPECT_EQ(parsed->properties[1].code, 4294967295u);
  EXPECT_EQ(parsed->skipped, 4u);
}

TEST(PropsAnswer, DeltaFlagOnlyForTheExactTextTrue) {
  for (const auto* text : {"false", "TRUE", "1", ""}) {
    const auto parsed = parse_props_answer(answer_with({NodeBuilder("props").attr("delta_update", text).build()}));
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->delta_update) << text;
  }
}

TEST(PropsAnswer, MissingPropsChildIsAnError) {
  const auto parsed = parse_props_answer(answer_with({NodeBuilder("nope").build()}));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "<props> child not found");
}

TEST(PropsAnswer, EntryCountIsBounded) {
  std::vector<Node> entries;
  for (std::size_t n = 0; n < kMaxPropsPerAnswer + 5; ++n) {
    entries.push_back(NodeBuilder("prop").attr("config_code", std::to_string(n)).attr("config_value", "1").build());
  }
  const auto parsed = parse_props_answer(answer_with({NodeBuilder("props").children(std::move(entries)).build()}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->properties.size(), kMaxPropsPerAnswer);
  EXPECT_EQ(parsed->skipped, 5u);
}

TEST(PrivacySettings, RequestAndAnswer) {
  const auto request = build_privacy_request();
  EXPECT_EQ(request.namespace_, "privacy");
  EXPECT_EQ(request.type, ferrule::ferrobase::iq::IqType::Get);
  const auto& child = std::get<std::vector<Node>>(*request.content).at(0);
  EXPECT_EQ(child.tag, "privacy");
  EXPECT_TRUE(child.attrs.empty());
  EXPECT_FALSE(child.content.has_value());

  const auto category = [](std::string name, std::string value) {
    return NodeBuilder("category").attr("name", name).attr("value", value).build();
  };
  const auto parsed = parse_privacy_settings(
      answer_with({NodeBuilder("privacy").children({category("last", "all"), category("readreceipts", "none")}).build()}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (std::vector<PrivacySetting>{{"last", "all"}, {"readreceipts", "none"}}));
  EXPECT_TRUE(read_receipts_disabled(*parsed));
  EXPECT_FALSE(read_receipts_disabled({{"readreceipts", "all"}}));
  EXPECT_FALSE(read_receipts_disabled({{"last", "none"}})) << "a missing category counts as on";

  const auto no_name = parse_privacy_settings(
      answer_with({NodeBuilder("privacy").children({NodeBuilder("category").attr("value", "all").build()}).build()}));
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message(), "missing name in category");
  const auto no_value = parse_privacy_settings(
      answer_with({NodeBuilder("privacy").children({NodeBuilder("category").attr("name", "last").build()}).build()}));
  ASSERT_FALSE(no_value);
  EXPECT_EQ(no_value.error().message(), "missing value in category");
}

TEST(ModeRequest, ActiveAndPassiveRequestsAndTheirAnswers) {
  for (const bool active : {true, false}) {
    const std::string tag = active ? "active" : "passive";
    const auto request = build_mode_request(active);
    EXPECT_EQ(request.namespace_, "passive");
    EXPECT_EQ(request.type, ferrule::ferrobase::iq::IqType::Set);
    EXPECT_EQ(request.target, std::nullopt);
    EXPECT_EQ(request.id, std::nullopt);
    EXPECT_EQ(request.timeout, std::nullopt);
    const auto& children = std::get<std::vector<Node>>(*request.content);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].tag, tag);
    EXPECT_TRUE(check_mode_answer(answer_with({NodeBuilder(tag).build()}), active));
    const auto wrong = check_mode_answer(answer_with({NodeBuilder(active ? "passive" : "active").build()}), active);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "<" + tag + "> child not found");
  }
}

}  // namespace
}  // namespace ferrule::client::lifecycle
