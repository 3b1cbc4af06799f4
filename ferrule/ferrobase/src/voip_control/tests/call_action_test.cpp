#include "ferrule/ferrobase/src/voip_control/call_action.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/voip_control/tests/call_nodes.h"

namespace ferrule::ferrobase::voip_control::call {
namespace {

using namespace voip_control::testing;  // NOLINT: the test node builders

TEST(FirstActionChild, FirstKnownTagInDocumentOrder) {
  std::vector<Node> children;
  children.push_back(NodeBuilder("foo").build());
  children.push_back(NodeBuilder("accept").build());
  children.push_back(NodeBuilder("offer").build());
  const Node* action = first_action_child(&children);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->tag, "accept");

  std::vector<Node> unknown;
  unknown.push_back(NodeBuilder("Accept").build());
  unknown.push_back(NodeBuilder("offers").build());
  EXPECT_EQ(first_action_child(&unknown), nullptr) << "tags compare exactly";
  const std::vector<Node> empty;
  EXPECT_EQ(first_action_child(&empty), nullptr);
  EXPECT_EQ(first_action_child(nullptr), nullptr);
}

TEST(CapabilityFlag, Table) {
  const struct {
    std::string name;
    std::optional<std::string> ver;
    std::optional<Bytes> bytes;
    CapabilityFlag expected;
  } cases[] = {
      {"bit set", "+1", Bytes{1, 4, 0, 0, 0, 0x80}, CapabilityFlag::Set},
      {"bit set among others", "7", Bytes{1, 4, 0, 0, 0, 0xff, 9, 9}, CapabilityFlag::Set},
      {"bit clear", "+1", Bytes{1, 4, 0, 0, 0, 0x00}, CapabilityFlag::Clear},
      {"bit clear, others set", "1", Bytes{1, 4, 0xff, 0xff, 0xff, 0x7f}, CapabilityFlag::Clear},
      {"ver 0", "0", Bytes{1, 4, 0, 0, 0, 0x80}, CapabilityFlag::Clear},
      {"ver absent", std::nullopt, Bytes{1, 4, 0, 0, 0, 0x80}, CapabilityFlag::Clear},
      {"ver not a number", "1a", Bytes{1, 4, 0, 0, 0, 0x80}, CapabilityFlag::Clear},
      {"ver too large", "4294967296", Bytes{1, 4, 0, 0, 0, 0x80}, CapabilityFlag::Clear},
      {"ver lone plus", "+", Bytes{1, 4, 0, 0, 0, 0x80}, CapabilityFlag::Clear},
      {"announced more than follows", "1", Bytes{1, 5, 0, 0, 0, 0x80}, CapabilityFlag::Clear},
      {"announced below four", "1", Bytes{1, 3, 0, 0, 0x80, 0x80}, CapabilityFlag::Clear},
      {"other format", "1", Bytes{2, 4, 0, 0, 0, 0x80}, CapabilityFlag::Clear},
      {"one byte", "1", Bytes{1}, CapabilityFlag::Clear},
      {"no bytes", "1", std::nullopt, CapabilityFlag::Clear},
      {"huge announced length", "1", Bytes{1, 0xff, 0, 0, 0, 0x80}, CapabilityFlag::Clear},
  };
  for (const auto& c : cases) {
    auto builder = NodeBuilder("capability");
    if (c.ver) builder = std::move(builder).attr_string("ver", *c.ver);
    if (c.bytes) builder = std::move(builder).bytes(*c.bytes);
    const Node node = std::move(builder).build();
    EXPECT_EQ(capability_flag(&node), c.expected) << c.name;
  }
  const Node text_content = NodeBuilder("capability").attr_string("ver", "1").string_content("\x01\x04").build();
  EXPECT_EQ(capability_flag(&text_content), CapabilityFlag::Clear);
  const Node jid_ver = NodeBuilder("capability").attr_jid("ver", make_jid("1")).bytes({1, 4, 0, 0, 0, 0x80}).build();
  EXPECT_EQ(capability_flag(&jid_ver), CapabilityFlag::Clear) << "a JID value reads as its text, no number";
  EXPECT_EQ(capability_flag(nullptr), CapabilityFlag::Absent);
}

TEST(MediaIsVideo, Table) {
  const auto snapshot = [](std::optional<std::string> media) {
    CallSnapshot s;
    s.state.media = std::move(media);
    return std::optional<CallSnapshot>(std::move(s));
  };
  EXPECT_EQ(media_is_video(snapshot("video")), MediaKind::Video);
  EXPECT_EQ(media_is_video(snapshot("Video")), MediaKind::NotVideo);
  EXPECT_EQ(media_is_video(snapshot("audio")), MediaKind::NotVideo);
  EXPECT_EQ(media_is_video(snapshot("")), MediaKind::NotVideo);
  EXPECT_EQ(media_is_video(snapshot("video ")), MediaKind::NotVideo);
  EXPECT_EQ(media_is_video(snapshot(std::nullopt)), MediaKind::Unknown);
  EXPECT_EQ(media_is_video(std::nullopt), MediaKind::Unknown);
}

TEST(ParseU32Text, Table) {
  const struct {
    std::string text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0", 0U},          {"+0", 0U},          {"42", 42U},          {"+12", 12U},
      {"007", 7U},        {"4294967295", 4294967295U}, {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"", std::nullopt},   {"+", std::nullopt},
      {"-", std::nullopt}, {"-1", std::nullopt}, {"++1", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt}, {"12a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_u32_text(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace
}  // namespace ferrule::ferrobase::voip_control::call
