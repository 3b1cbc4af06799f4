// Privacy settings: reading the list, writing one setting, the new hash.
#include "ferrule/ferrobase/src/iq/privacy/privacy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::privacy {
namespace {

using binary::CompactText;
using binary::JidServer;
using stanza::PrivacyCategoryName;
using stanza::PrivacyValueName;

Node privacy_el(std::string_view tag, std::vector<std::pair<std::string_view, std::string_view>> attrs,
                std::optional<std::vector<Node>> children = std::nullopt) {
  Node node{CompactText(tag)};
  for (const auto& [key, value] : attrs) node.attrs.push_back(CompactText(key), CompactText(value));
  if (children) node.content = std::move(*children);
  return node;
}

std::vector<std::pair<std::string, std::string>> privacy_attrs(const Node& node) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : node.attrs) out.emplace_back(std::string_view(item.key), item.value.to_string());
  return out;
}

Node privacy_answer(std::vector<Node> categories) {
  return privacy_el("iq", {{"type", "result"}},
                    std::vector<Node>{privacy_el("privacy", {}, std::move(categories))});
}

TEST(PrivacySettingsTest, ReadsKnownAndUnknownTextsInOrder) {
  const auto read = parse_settings(
      privacy_answer({privacy_el("category", {{"name", "last"}, {"value", "contacts"}}),
                      privacy_el("note", {}), privacy_el("category", {{"name", "foo"}, {"value", "bar"}})}));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at(0).category, PrivacyCategoryName::Last);
  EXPECT_EQ(read->at(0).value, PrivacyValueName::Contacts);
  EXPECT_TRUE(read->at(1).category.is_other());
  EXPECT_EQ(read->at(1).category.text(), "foo");
  EXPECT_EQ(read->at(1).value.text(), "bar");

  const auto empty = parse_settings(privacy_el("iq", {}, std::vector<Node>{privacy_el("privacy", {})}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(PrivacySettingsTest, ReadFailures) {
  struct Case {
    const char* name;
    Node answer;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no privacy", privacy_el("iq", {}), "<privacy> child not found"},
      {"no name", privacy_answer({privacy_el("category", {{"value", "all"}})}), "missing name in category"},
      {"no value after a good one",
       privacy_answer({privacy_el("category", {{"name", "last"}, {"value", "all"}}),
                       privacy_el("category", {{"name", "online"}})}),
       "missing value in category"},
      {"too many",
       privacy_answer(std::vector<Node>(kMaxPrivacyCategories + 1,
                                        privacy_el("category", {{"name", "last"}, {"value", "all"}}))),
       "more than 256 categories in <privacy>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_settings(c.answer);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), c.text);
  }
}

TEST(PrivacySettingsTest, SettingWithoutExceptionsIsABareCategory) {
  const auto iq = build_set_setting_iq({.category = PrivacyCategoryName::ReadReceipts,
                                        .value = PrivacyValueName::None,
                                        .exceptions = std::nullopt});
  EXPECT_EQ(iq.namespace_, "privacy");
  EXPECT_EQ(iq.type, IqType::Set);
  EXPECT_EQ(iq.to, server_jid());
  const auto& privacy = std::get<std::vector<Node>>(*iq.content).at(0);
  EXPECT_EQ(privacy.tag.view(), "privacy");
  EXPECT_TRUE(privacy.attrs.empty());
  ASSERT_EQ(privacy.children()->size(), 1u);
  const auto& category = privacy.children()->at(0);
  EXPECT_EQ(privacy_attrs(category),
            (std::vector<std::pair<std::string, std::string>>{{"name", "readreceipts"}, {"value", "none"}}));
  EXPECT_FALSE(category.content.has_value());
}

TEST(PrivacySettingsTest, SettingWithExceptionsCarriesHashAddressingAndUsers) {
  const Jid lid{.user = CompactText("77"), .server = JidServer::Lid};
  const Jid pn{.user = CompactText("1555"), .server = JidServer::Pn};
  for (const bool with_users : {false, true}) {
    SCOPED_TRACE(with_users);
    PrivacyExceptions exceptions{.dhash = "d1"};
    if (with_users) {
      exceptions.users = {{.jid = lid, .pn_jid = pn, .action = PrivacyExceptionAction::Add},
                          {.jid = pn, .pn_jid = std::nullopt, .action = PrivacyExceptionAction::Remove}};
    }
    const auto iq = build_set_setting_iq({.category = PrivacyCategory::other("custom"),
                                          .value = PrivacyValueName::ContactBlacklist,
                                          .exceptions = exceptions});
    const auto& privacy = std::get<std::vector<Node>>(*iq.content).at(0);
    EXPECT_EQ(privacy_attrs(privacy),
              (std::vector<std::pair<std::string, std::string>>{{"addressing_mode", "lid"}}));
    const auto& category = privacy.children()->at(0);
    EXPECT_EQ(privacy_attrs(category),
              (std::vector<std::pair<std::string, std::string>>{
                  {"name", "custom"}, {"value", "contact_blacklist"}, {"dhash", "d1"}}));
    ASSERT_NE(category.children(), nullptr) << "an empty exception list is still a child list";
    ASSERT_EQ(category.children()->size(), with_users ? 2u : 0u);
    if (with_users) {
      EXPECT_EQ(privacy_attrs(category.children()->at(0)),
                (std::vector<std::pair<std::string, std::string>>{
                    {"action", "add"}, {"jid", lid.to_string()}, {"pn_jid", pn.to_string()}}));
      EXPECT_EQ(
          privacy_attrs(category.children()->at(1)),
          (std::vector<std::pair<std::string, std::string>>{{"action", "remove"}, {"jid", pn.to_string()}}));
    }
  }
}

TEST(PrivacySettingsTest, NewHashComesFromTheFirstCategory) {
  const auto answer = privacy_answer({privacy_el("category", {{"name", "last"}, {"dhash", "h2"}}),
                                      privacy_el("category", {{"dhash", "h3"}})});
  EXPECT_EQ(read_set_dhash(answer), "h2");
  EXPECT_EQ(read_set_dhash(privacy_answer({privacy_el("category", {})})), std::nullopt);
  EXPECT_EQ(read_set_dhash(privacy_answer({})), std::nullopt);
  EXPECT_EQ(read_set_dhash(privacy_el("iq", {})), std::nullopt);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::privacy
