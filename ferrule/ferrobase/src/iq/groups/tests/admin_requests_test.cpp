// The requests that change a group: shape, attribute order and the rules of
// each optional part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/admin_requests.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using testing::attr_of;
using testing::group_jid;
using testing::kids;
using testing::lid_jid;
using testing::pn_jid;

std::vector<std::string> keys_of(const Node& node) {
  std::vector<std::string> keys;
  for (const auto& attr : node.attrs) keys.emplace_back(std::string_view(attr.key));
  return keys;
}

// The one child of a "w:g2" set to `to`.
const Node& only_child(const InfoQuery& query, const Jid& to) {
  EXPECT_EQ(query.namespace_, "w:g2");
  EXPECT_EQ(query.type, IqType::Set);
  EXPECT_EQ(query.to, to);
  EXPECT_EQ(query.target, std::nullopt);
  EXPECT_EQ(query.id, std::nullopt);
  EXPECT_EQ(query.timeout, std::nullopt);
  static const Node kMissing;
  if (!query.content || !std::holds_alternative<std::vector<Node>>(*query.content)) {
    ADD_FAILURE() << "no child list";
    return kMissing;
  }
  const auto& children = std::get<std::vector<Node>>(*query.content);
  EXPECT_EQ(children.size(), 1u);
  return children.empty() ? kMissing : children.front();
}

std::string text_of(const Node& node) {
  if (!node.content || !std::holds_alternative<binary::CompactText>(*node.content)) return "<no text>";
  return std::string(std::get<binary::CompactText>(*node.content).view());
}

TEST(AdminRequestsTest, AddParticipantsWritesPhoneOnlyForLidsAndTheTokenInHex) {
  const auto group = group_jid("1-1");
  const std::vector<ParticipantToAdd> entries = {
      {.jid = lid_jid("55"), .phone_number = pn_jid("15550001"), .privacy_token = std::vector<std::uint8_t>{0x00, 0xab, 0x7f}},
      {.jid = pn_jid("15550002"), .phone_number = pn_jid("15550009"), .privacy_token = std::vector<std::uint8_t>{}},
      {.jid = pn_jid("15550003"), .phone_number = std::nullopt, .privacy_token = std::nullopt},
  };
  const auto query = build_add_participants_iq(group, entries);
  const auto& add = only_child(query, group);
  EXPECT_EQ(std::string_view(add.tag), "add");
  const auto& participants = kids(add);
  ASSERT_EQ(participants.size(), 3u);

  EXPECT_EQ(keys_of(participants[0]), (std::vector<std::string>{"jid", "phone_number"}));
  EXPECT_EQ(attr_of(participants[0], "jid"), lid_jid("55").to_string());
  EXPECT_EQ(attr_of(participants[0], "phone_number"), pn_jid("15550001").to_string());
  ASSERT_EQ(kids(participants[0]).size(), 1u);
  EXPECT_EQ(std::string_view(kids(participants[0])[0].tag), "privacy");
  EXPECT_EQ(text_of(kids(participants[0])[0]), "00ab7f");

  EXPECT_EQ(keys_of(participants[1]), (std::vector<std::string>{"jid"}));
  ASSERT_EQ(kids(participants[1]).size(), 1u);
  EXPECT_EQ(text_of(kids(participants[1])[0]), "");

  EXPECT_FALSE(participants[2].content.has_value());
}

TEST(AdminRequestsTest, SettingSwitchesPickTheirTag) {
  const auto group = group_jid("1-2");
  struct Case {
    InfoQuery query;
    const char* tag;
  };
  const std::vector<Case> cases = {
      {build_lock_iq(group, true), "locked"},
      {build_lock_iq(group, false), "unlocked"},
      {build_announcement_iq(group, true), "announcement"},
      {build_announcement_iq(group, false), "not_announcement"},
      {build_ephemeral_iq(group, 0, 3), "not_ephemeral"},
  };
  for (const auto& c : cases) {
    const auto& child = only_child(c.query, group);
    EXPECT_EQ(std::string_view(child.tag), c.tag);
    EXPECT_TRUE(child.attrs.empty()) << c.tag;
    EXPECT_FALSE(child.content.has_value()) << c.tag;
  }
}

TEST(AdminRequestsTest, EphemeralTriggerOnlyUpToTwenty) {
  const auto group = group_jid("1-3");
  struct Case {
    std::optional<std::uint32_t> trigger;
    std::vector<std::string> keys;
    std::string written;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"expiration"}, "<absent>"},
      {0u, {"expiration", "trigger"}, "0"},
      {20u, {"expiration", "trigger"}, "20"},
      {21u, {"expiration"}, "<absent>"},
  };
  for (const auto& c : cases) {
    const auto query = build_ephemeral_iq(group, 604800, c.trigger);
    const auto& child = only_child(query, group);
    EXPECT_EQ(std::string_view(child.tag), "ephemeral");
    EXPECT_EQ(keys_of(child), c.keys);
    EXPECT_EQ(attr_of(child, "expiration"), "604800");
    EXPECT_EQ(attr_of(child, "trigger"), c.written);
  }
}

TEST(AdminRequestsTest, ApprovalSubjectAndDescription) {
  const auto group = group_jid("1-4");
  for (const bool on : {true, false}) {
    const auto query = build_membership_approval_iq(group, on);
    const auto& mode = only_child(query, group);
    EXPECT_EQ(std::string_view(mode.tag), "membership_approval_mode");
    ASSERT_EQ(kids(mode).size(), 1u);
    EXPECT_EQ(std::string_view(kids(mode)[0].tag), "group_join");
    EXPECT_EQ(attr_of(kids(mode)[0], "state"), on ? "on" : "off");
  }

  const auto subject = build_subject_iq(group, "New name");
  EXPECT_EQ(text_of(only_child(subject, group)), "New name");

  const auto with_body = build_description_iq(group, "D2", "D1", "text");
  const auto& described = only_child(with_body, group);
  EXPECT_EQ(keys_of(described), (std::vector<std::string>{"id", "prev"}));
  ASSERT_EQ(kids(described).size(), 1u);
  EXPECT_EQ(std::string_view(kids(described)[0].tag), "body");
  EXPECT_EQ(text_of(kids(described)[0]), "text");

  const auto deleted = build_description_iq(group, "D3", "D2", std::nullopt);
  const auto& removal = only_child(deleted, group);
  EXPECT_EQ(keys_of(removal), (std::vector<std::string>{"id", "delete", "prev"}));
  EXPECT_EQ(attr_of(removal, "delete"), "true");
  EXPECT_FALSE(removal.content.has_value());

  const auto first = build_description_iq(group, "D1", std::nullopt, "x");
  EXPECT_EQ(keys_of(only_child(first, group)), (std::vector<std::string>{"id"}));
}

TEST(AdminRequestsTest, LeaveGoesToTheGroupServerNamingTheGroup) {
  const auto group = group_jid("1-5");
  const auto query = build_leave_iq(group);
  const auto& leave = only_child(query, Jid{.user = {}, .server = binary::JidServer::Group});
  EXPECT_EQ(std::string_view(leave.tag), "leave");
  ASSERT_EQ(kids(leave).size(), 1u);
  EXPECT_EQ(std::string_view(kids(leave)[0].tag), "group");
  EXPECT_EQ(attr_of(kids(leave)[0], "id"), group.to_string());
}

TEST(AdminRequestsTest, ParticipantChangeListsEveryMember) {
  const auto group = group_jid("1-6");
  const std::vector<Jid> members = {pn_jid("1"), lid_jid("2")};
  const auto query = build_participant_change_iq(group, "demote", members);
  const auto& demote = only_child(query, group);
  EXPECT_EQ(std::string_view(demote.tag), "demote");
  ASSERT_EQ(kids(demote).size(), 2u);
  EXPECT_EQ(attr_of(kids(demote)[1], "jid"), lid_jid("2").to_string());

  const auto empty = build_participant_change_iq(group, "remove", {});
  ASSERT_NE(only_child(empty, group).children(), nullptr);
  EXPECT_TRUE(only_child(empty, group).children()->empty());
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
