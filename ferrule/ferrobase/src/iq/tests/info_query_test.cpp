// The IQ request record and its <iq> node: attribute order, the target rule,
// content kept whole.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq {
namespace {

using binary::JidServer;
using binary::CompactText;
using binary::NodeBuilder;

std::vector<std::string> attr_keys(const Node& node) {
  std::vector<std::string> keys;
  for (const auto& attr : node.attrs) keys.emplace_back(std::string_view(attr.key));
  return keys;
}

std::string attr(const Node& node, std::string_view key) {
  auto value = node.attr_str(key);
  return value ? std::string(std::string_view(*value)) : std::string("<absent>");
}

TEST(InfoQueryTest, NodeCarriesAttributesInFixedOrderAndTheContent) {
  const Jid group{.user = CompactText("123-456"), .server = JidServer::Group};
  const Jid member{.user = CompactText("15551234567"), .server = JidServer::Pn};
  auto query = new_set("w:g2", group, std::vector<Node>{NodeBuilder("leave").build()});
  const auto node = build_iq_node(std::move(query).with_target(member), "7.9-3");
  EXPECT_EQ(std::string_view(node.tag), "iq");
  EXPECT_EQ(attr_keys(node), (std::vector<std::string>{"id", "xmlns", "type", "to", "target"}));
  EXPECT_EQ(attr(node, "id"), "7.9-3");
  EXPECT_EQ(attr(node, "xmlns"), "w:g2");
  EXPECT_EQ(attr(node, "type"), "set");
  EXPECT_EQ(attr(node, "to"), group.to_string());
  EXPECT_EQ(attr(node, "target"), member.to_string());
  ASSERT_NE(node.children(), nullptr);
  ASSERT_EQ(node.children()->size(), 1u);
  EXPECT_EQ(std::string_view(node.children()->front().tag), "leave");
}

TEST(InfoQueryTest, TargetIsWrittenOnlyWithAUser) {
  struct Case {
    const char* name;
    std::optional<Jid> target;
    bool written;
  };
  const Case cases[] = {
      {"no target", std::nullopt, false},
      {"empty user", Jid{.user = {}, .server = JidServer::Pn}, false},
      {"user", Jid{.user = CompactText("1"), .server = JidServer::Lid}, true},
  };
  for (const auto& c : cases) {
    auto query = new_get("usync", server_jid(), std::nullopt);
    query.target = c.target;
    const auto node = build_iq_node(std::move(query), "a-0");
    EXPECT_EQ(node.attrs.find("target") != nullptr, c.written) << c.name;
  }
}

TEST(InfoQueryTest, SetWithoutContentGivesAnEmptyIq) {
  const auto node = build_iq_node(new_set("passive", server_jid(), std::nullopt), "x-1");
  EXPECT_FALSE(node.content.has_value());
  EXPECT_EQ(attr(node, "type"), "set");
}

TEST(InfoQueryTest, SecondTargetReplacesTheFirst) {
  auto query = new_get("w:g2", server_jid(), std::nullopt)
                   .with_target(Jid{.user = CompactText("1"), .server = JidServer::Pn})
                   .with_target(Jid{.user = CompactText("2"), .server = JidServer::Lid});
  ASSERT_TRUE(query.target);
  EXPECT_EQ(query.target->user, CompactText("2"));
  EXPECT_EQ(query.target->server, JidServer::Lid);
}

TEST(InfoQueryTest, ConstructorsLeaveIdAndTimeLimitToTheSender) {
  const auto query = new_get("privacy", server_jid(), std::nullopt);
  EXPECT_FALSE(query.id);
  EXPECT_FALSE(query.timeout);
  EXPECT_EQ(query.effective_timeout(), std::chrono::seconds(75));
  auto limited = query;
  limited.timeout = std::chrono::seconds(3);
  EXPECT_EQ(limited.effective_timeout(), std::chrono::seconds(3));
}

}  // namespace
}  // namespace ferrule::ferrobase::iq
