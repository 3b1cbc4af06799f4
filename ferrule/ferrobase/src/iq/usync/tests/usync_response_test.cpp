// Reading a usync answer: the result section, the users, every protocol
// reader, the failures that spoil the whole answer and the size caps.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/src/iq/usync/tests/usync_answers.h"
#include "ferrule/ferrobase/src/iq/usync/usync_response.h"

namespace ferrule::ferrobase::iq::usync {
namespace {

using namespace testing;

Node node(std::string_view tag, std::vector<std::pair<std::string_view, std::string>> attrs = {},
          std::optional<std::vector<Node>> children = std::nullopt) {
  Node out(CompactText{tag});
  for (auto& [key, value] : attrs) out.attrs.push_back(CompactText(key), binary::AttrValue(CompactText(value)));
  if (children) out.content = std::move(*children);
  return out;
}

Node text_node(std::string_view tag, std::string_view text) { return NodeBuilder(tag).string_content(text).build(); }

/// The one result of the one user of an answer holding `protocol_child`.
UsyncProtocolResult read_one(Node protocol_child) {
  auto parsed = parse_response(answer(std::nullopt, {user(pn("1"), {std::move(protocol_child)})}));
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().message());
  if (!parsed || parsed->users.size() != 1 || parsed->users[0].results.size() != 1) return {};
  return parsed->users[0].results[0];
}

Node answer_with(Node protocol_child) { return answer(std::nullopt, {user(pn("1"), {std::move(protocol_child)})}); }

struct FailureCase {
  std::string name;
  Node answer;
  UsyncParseError::Kind kind;
  std::string text;
};

TEST(UsyncResponseTest, MalformedAnswersFailWithTheirTexts) {
  std::vector<FailureCase> cases;
  cases.push_back({"no usync", node("iq", {}, std::vector<Node>{node("list")}), UsyncParseError::Kind::Missing,
                   "USync response is missing <usync>"});
  cases.push_back({"usync without children", node("iq", {}, std::vector<Node>{node("usync")}),
                   UsyncParseError::Kind::Missing, "USync response is missing <list>"});
  cases.push_back({"usync without list",
                   node("iq", {}, std::vector<Node>{node("usync", {}, std::vector<Node>{node("result")})}),
                   UsyncParseError::Kind::Missing, "USync response is missing <list>"});
  cases.push_back({"refresh beyond u32",
                   answer(std::vector<Node>{node("devices", {{"refresh", "4294967296"}})}, {}),
                   UsyncParseError::Kind::OutOfRange, "'refresh' value 4294967296 exceeds u32"});
  cases.push_back({"error code beyond u16", answer(std::vector<Node>{with_error("contact", error("65536"))}, {}),
                   UsyncParseError::Kind::OutOfRange, "'code' value 65536 exceeds u16"});
  cases.push_back({"backoff beyond u32",
                   answer(std::vector<Node>{with_error("lid", error("429", std::nullopt, "4294967296"))}, {}),
                   UsyncParseError::Kind::OutOfRange, "'backoff' value 4294967296 exceeds u32"});
  cases.push_back({"device id beyond u16",
                   answer_with(NodeBuilder("devices")
                                   .children({NodeBuilder("device-list")
                                                  .children({node("device", {{"id", "70000"}})})
                                                  .build()})
                                   .build()),
                   UsyncParseError::Kind::OutOfRange, "'id' value 70000 exceeds u16"});
  cases.push_back({"device without id",
                   answer_with(NodeBuilder("devices")
                                   .children({NodeBuilder("device-list").children({node("device")}).build()})
                                   .build()),
                   UsyncParseError::Kind::Missing, "USync device is missing 'id'"});
  cases.push_back({"key-index-list with text",
                   answer_with(NodeBuilder("devices")
                                   .children({NodeBuilder("key-index-list").attr("ts", "1").string_content("x").build()})
                                   .build()),
                   UsyncParseError::Kind::Invalid, "USync key-index-list contains non-binary signed key bytes"});
  cases.push_back({"key-index-list without ts",
                   answer_with(NodeBuilder("devices").children({node("key-index-list")}).build()),
                   UsyncParseError::Kind::Missing, "USync key-index-list is missing 'ts'"});
  cases.push_back({"disappearing mode without t", answer_with(node("disappearing_mode", {{"duration", "5"}})),
                   UsyncParseError::Kind::Missing, "USync disappearing mode is missing 't'"});
  cases.push_back({"lid on the user server", answer_with(NodeBuilder("lid").attr_jid("val", pn("5")).build()),
                   UsyncParseError::Kind::Invalid, "<lid> contains a non-LID 'val' attribute"});
  cases.push_back({"picture without id", answer_with(node("picture")), UsyncParseError::Kind::Missing,
                   "<picture> is missing required 'id' attribute"});
  cases.push_back({"bot without category",
                   answer_with(NodeBuilder("bot")
                                   .children({NodeBuilder("profile")
                                                  .children({text_node("name", "n"), text_node("attributes", "a"),
                                                             text_node("description", "d")})
                                                  .build()})
                                   .build()),
                   UsyncParseError::Kind::Missing, "<profile> is missing required <category> child"});
  cases.push_back({"bot with an empty name",
                   answer_with(NodeBuilder("bot").children({NodeBuilder("profile").children({node("name")}).build()})
                                   .build()),
                   UsyncParseError::Kind::Missing, "<name> is missing text content"});
  cases.push_back({"bot without profile", answer_with(node("bot")), UsyncParseError::Kind::Missing,
                   "<bot> is missing required <profile> child"});
  cases.push_back({"user jid that is no JID",
                   answer(std::nullopt, {node("user", {{"jid", "a@b@c"}}, std::vector<Node>{})}),
                   UsyncParseError::Kind::Attributes, "Invalid JID: a@b@c"});
  cases.push_back({"contact without type", answer_with(node("contact")), UsyncParseError::Kind::Attributes, ""});
  cases.push_back({"status with a bad t", answer_with(node("status", {{"t", "soon"}})),
                   UsyncParseError::Kind::Attributes, ""});
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto parsed = parse_response(test.answer);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind(), test.kind) << parsed.error().debug_string();
    if (!test.text.empty()) {
      if (test.kind == UsyncParseError::Kind::Attributes) {
        EXPECT_NE(parsed.error().message().find(test.text), std::string::npos) << parsed.error().message();
      } else {
        EXPECT_EQ(parsed.error().message(), test.text);
      }
    }
    if (test.kind == UsyncParseError::Kind::Attributes) {
      EXPECT_NE(parsed.error().cause(), nullptr);
    }
  }
}

TEST(UsyncResponseTest, ResultSectionGivesSummariesAndSkipsUnknownTags) {
  auto parsed = parse_response(
      answer(std::vector<Node>{node("devices", {{"refresh", "86400"}}), node("hologram"),
                               with_error("contact", error("429", "x", "60"))},
             {}));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  ASSERT_EQ(parsed->summaries.size(), 2u);
  EXPECT_EQ(parsed->summaries[0],
            (UsyncProtocolSummary{.error = std::nullopt, .refresh = 86400, .kind = UsyncProtocolKind::Devices}));
  EXPECT_EQ(parsed->summaries[1].kind, UsyncProtocolKind::Contact);
  EXPECT_EQ(parsed->summaries[1].error, (UsyncErrorInfo{.text = "x", .backoff = 60, .code = 429}));

  auto without_result = parse_response(answer(std::nullopt, {}));
  ASSERT_TRUE(without_result.has_value());
  EXPECT_TRUE(without_result->summaries.empty());
}

TEST(UsyncResponseTest, UsersWithoutJidAreKeptOnlyWithAContactResult) {
  auto parsed = parse_response(answer(
      std::nullopt,
      {node("user", {}, std::vector<Node>{NodeBuilder("lid").attr_jid("val", lid("7")).build()}),
       node("user", {}, std::vector<Node>{node("contact", {{"type", "in"}})}),
       node("thing"),
       user(pn("8"), {node("hologram"), node("picture", {{"id", "12"}})})}));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  ASSERT_EQ(parsed->users.size(), 2u);
  EXPECT_FALSE(parsed->users[0].jid);
  EXPECT_EQ(parsed->users[0].results[0].get<UsyncContactResult>()->type, "in");
  EXPECT_EQ(parsed->users[1].jid, pn("8"));
  ASSERT_EQ(parsed->users[1].results.size(), 1u);
  EXPECT_EQ(parsed->users[1].results[0].get<UsyncPictureResult>()->id, 12u);
}

TEST(UsyncResponseTest, ProtocolReadersKeepWhatTheAnswerSays) {
  EXPECT_EQ(*read_one(node("status", {{"code", "401"}})).get<UsyncStatusResult>(),
            (UsyncStatusResult{.text = std::string(), .t = std::nullopt}));
  EXPECT_EQ(*read_one(node("status", {{"code", "404"}})).get<UsyncStatusResult>(), UsyncStatusResult{});
  EXPECT_EQ(*read_one(NodeBuilder("status").attr("t", "1700000000").string_content("busy").build())
                 .get<UsyncStatusResult>(),
            (UsyncStatusResult{.text = "busy", .t = 1700000000}));
  EXPECT_EQ(*read_one(node("disappearing_mode", {{"duration", "86400"}, {"t", "1700000000"}}))
                 .get<UsyncDisappearingModeResult>(),
            (UsyncDisappearingModeResult{.duration = 86400, .t = 1700000000, .ephemerality_disabled = false}));
  EXPECT_EQ(read_one(node("disappearing_mode", {{"t", "1"}})).get<UsyncDisappearingModeResult>()->duration, 0u);
  EXPECT_EQ(*read_one(node("lid")).get<UsyncLidResult>(), UsyncLidResult{});
  Jid lid_with_device = lid("55");
  lid_with_device.device = 3;
  EXPECT_EQ(read_one(NodeBuilder("lid").attr_jid("val", lid_with_device).build()).get<UsyncLidResult>()->lid,
            lid("55"));
  EXPECT_EQ(*read_one(NodeBuilder("contact").attr("type", "in").string_content("+15551234").build())
                 .get<UsyncContactResult>(),
            (UsyncContactResult{.type = "in", .username = std::nullopt, .content = "+15551234"}));
  const auto features =
      read_one(node("feature", {}, std::vector<Node>{node("document", {{"value", "1"}}), node("fax", {{"value", "2"}}),
                                                     node("voip", {{"value", "0"}})}));
  EXPECT_EQ(features.get<UsyncFeatureResult>()->features,
            (std::vector<std::pair<std::string, UsyncFeature>>{{"1", UsyncFeature::Document},
                                                               {"0", UsyncFeature::Voip}}));
  // The business reader drops an unreadable pn_jid instead of failing.
  EXPECT_EQ(*read_one(node("business", {{"pn_jid", "a@b@c"}})).get<UsyncBusinessResult>(), UsyncBusinessResult{});
  EXPECT_EQ(*read_one(node("text_status", {{"text", "hi"}, {"ephemeral_duration_sec", "60"}},
                           std::vector<Node>{node("emoji", {{"content", ":)"}})}))
                 .get<UsyncTextStatusResult>(),
            (UsyncTextStatusResult{.text = "hi", .ephemeral_duration_sec = 60, .last_update_time = std::nullopt,
                                   .emoji = ":)"}));
}

TEST(UsyncResponseTest, ProtocolErrorIsAResultNotAFailure) {
  const auto result = read_one(with_error("devices", error("404", "not-found")));
  EXPECT_EQ(result.tag, UsyncProtocolResultTag::Devices);
  EXPECT_EQ(result.error, (UsyncErrorInfo{.text = "not-found", .backoff = std::nullopt, .code = 404}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(result.data));
}

TEST(UsyncResponseTest, DevicesReaderReadsListAndSignedKeyIndex) {
  auto devices_node =
      NodeBuilder("devices")
          .children({NodeBuilder("device-list")
                         .attr("hash", "2:abc")
                         .children({node("device", {{"id", "0"}}),
                                    node("device", {{"id", "3"}, {"key-index", "7"}, {"is_hosted", "true"}}),
                                    node("other")})
                         .build(),
                     NodeBuilder("key-index-list").attr("ts", "-2").attr("expected_ts", "5").bytes({9, 8}).build()})
          .build();
  const auto result = read_one(std::move(devices_node));
  const auto* devices = result.get<UsyncDevicesResult>();
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->device_list,
            (UsyncDeviceList{.hash = "2:abc",
                             .devices = {UsyncDevice{.key_index = std::nullopt, .id = 0, .is_hosted = false},
                                         UsyncDevice{.key_index = 7, .id = 3, .is_hosted = true}}}));
  EXPECT_EQ(devices->key_index_list,
            (UsyncKeyIndexList{.ts = -2, .expected_ts = 5, .signed_key_bytes = binary::Bytes{9, 8}}));
}

TEST(UsyncResponseTest, BotProfileIsReadWhole) {
  auto profile =
      NodeBuilder("profile")
          .attr("persona_id", "p1")
          .children({text_node("name", "Helper"), text_node("attributes", "a"), text_node("description", "d"),
                     text_node("category", "c"), text_node("default", "true"),
                     NodeBuilder("prompts")
                         .children({NodeBuilder("prompt").children({text_node("emoji", "*"), text_node("text", "go")})
                                        .build()})
                         .build(),
                     NodeBuilder("commands")
                         .children({text_node("description", "all"),
                                    NodeBuilder("command").children({text_node("name", "/x")}).build()})
                         .build(),
                     text_node("is_meta_created", "false"),
                     NodeBuilder("creator").children({text_node("name", "me")}).build(),
                     node("posing_as_professional", {{"type", "maybe"}})})
          .build();
  const auto result = read_one(NodeBuilder("bot").children({std::move(profile)}).build());
  const auto* bot = result.get<UsyncBotResult>();
  ASSERT_NE(bot, nullptr);
  EXPECT_EQ(bot->name, "Helper");
  EXPECT_TRUE(bot->is_default);
  EXPECT_EQ(bot->persona_id, "p1");
  EXPECT_EQ(bot->prompts, (std::vector<std::pair<std::string, std::string>>{{"*", "go"}}));
  EXPECT_EQ(bot->commands, (std::vector<std::pair<std::string, std::string>>{{"/x", ""}}));
  EXPECT_EQ(bot->commands_description, "all");
  EXPECT_EQ(bot->is_meta_created, false);
  EXPECT_EQ(bot->creator, (UsyncBotResult::Creator{.name = "me", .profile_url = std::nullopt}));
  EXPECT_EQ(bot->posing_as_professional, "maybe");
}

TEST(UsyncResponseTest, ListsBeyondTheCapsAreRefused) {
  std::vector<Node> users;
  for (std::size_t i = 0; i <= kMaxUsers; ++i) users.push_back(user(pn(std::to_string(1000 + i)), {}));
  EXPECT_EQ(parse_response(answer(std::nullopt, std::move(users))).error().kind(), UsyncParseError::Kind::TooLarge);

  std::vector<Node> device_nodes;
  for (std::size_t i = 0; i <= kMaxDevicesPerUser; ++i) {
    device_nodes.push_back(node("device", {{"id", std::to_string(i)}}));
  }
  auto too_many_devices = answer_with(
      NodeBuilder("devices").children({NodeBuilder("device-list").children(std::move(device_nodes)).build()}).build());
  EXPECT_EQ(parse_response(too_many_devices).error().kind(), UsyncParseError::Kind::TooLarge);

  std::vector<Node> results;
  for (std::size_t i = 0; i <= kMaxProtocolChildren; ++i) results.push_back(node("username"));
  EXPECT_EQ(parse_response(answer(std::nullopt, {user(pn("1"), std::move(results))})).error().kind(),
            UsyncParseError::Kind::TooLarge);

  auto big_key_list = answer_with(NodeBuilder("devices")
                                      .children({NodeBuilder("key-index-list")
                                                     .attr("ts", "1")
                                                     .bytes(binary::Bytes(kMaxSignedKeyBytes + 1, 0))
                                                     .build()})
                                      .build());
  EXPECT_EQ(parse_response(big_key_list).error().kind(), UsyncParseError::Kind::TooLarge);
}

TEST(UsyncResponseTest, DecodedAnswerReadsLikeTheBuiltOne) {
  Jid with_agent = pn("9001");
  with_agent.agent = 1;
  const auto built = answer(std::vector<Node>{node("devices")},
                            {NodeBuilder("user")
                                 .attr_jid("jid", with_agent)
                                 .attr_jid("pn_jid", pn("9002"))
                                 .children({devices({0, 2}, "h", binary::Bytes{1})})
                                 .build()});
  const auto frame = binary::encoder::marshal(built);
  ASSERT_TRUE(frame.has_value());
  const auto decoded = binary::unmarshal_ref(binary::ByteView(*frame).subspan(1));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  const auto from_wire = parse_response(*decoded);
  const auto from_tree = parse_response(built);
  ASSERT_TRUE(from_wire.has_value()) << from_wire.error().message();
  EXPECT_EQ(*from_wire, *from_tree);
  EXPECT_EQ(from_wire->users.at(0).jid->agent, 0);
}

TEST(UsyncResponseTest, ProtocolErrorText) {
  EXPECT_EQ(protocol_error_text("picture", UsyncErrorInfo{.text = std::nullopt, .backoff = std::nullopt, .code = 404}),
            "usync picture error 404");
  EXPECT_EQ(protocol_error_text("picture", UsyncErrorInfo{.text = "t", .backoff = std::nullopt, .code = std::nullopt}),
            "usync picture error unknown: t");
  EXPECT_EQ(protocol_error_text("lid", UsyncErrorInfo{.text = "", .backoff = 3, .code = std::nullopt}),
            "usync lid error unknown");
}

TEST(UsyncResponseTest, ErrorDebugFormNamesTheKind) {
  const auto error = parse_response(node("iq")).error();
  EXPECT_EQ(error.debug_string(), "Missing(\"USync response is missing <usync>\")");
  EXPECT_EQ(error.cause(), nullptr);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::usync
