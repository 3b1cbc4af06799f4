// The creation request: children in their fixed order, and the rules that
// drop what does not apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/create_request.h"
#include "ferrule/ferrobase/src/iq/groups/group_jid.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using binary::Node;
using testing::attr_of;
using testing::group_jid;
using testing::kids;
using testing::lid_jid;
using testing::pn_jid;

std::vector<std::string> tags_of(const Node& node) {
  std::vector<std::string> tags;
  for (const auto& child : kids(node)) tags.emplace_back(std::string_view(child.tag));
  return tags;
}

TEST(CreateRequestTest, SubjectOnlyGivesNoChildren) {
  const auto query = build_create_iq(GroupCreateOptions{.subject = "Just us"}, 0);
  EXPECT_EQ(query.namespace_, "w:g2");
  EXPECT_EQ(query.type, IqType::Set);
  EXPECT_EQ(query.to, group_server_jid());
  const auto& create = std::get<std::vector<Node>>(*query.content).at(0);
  EXPECT_EQ(std::string_view(create.tag), "create");
  EXPECT_EQ(attr_of(create, "subject"), "Just us");
  EXPECT_TRUE(kids(create).empty());
}

TEST(CreateRequestTest, CommunityWithEverythingInOrder) {
  const GroupCreateOptions options{
      .subject = "Club",
      .participants = {{.jid = pn_jid("1"), .phone_number = pn_jid("9"), .privacy_token = std::nullopt},
                       {.jid = lid_jid("2"), .phone_number = pn_jid("8"), .privacy_token = std::vector<std::uint8_t>{0xfe}}},
      .description = "About",
      .ephemeral_expiration = 604800,
      .is_parent = true,
      .closed = true,
      .allow_non_admin_sub_group_creation = true,
      .create_general_chat = true,
      .hidden_group = true,
      .member_link_mode = MemberLinkMode::AllMemberLink,
      .member_add_mode = MemberAddMode::AdminAdd,
      .membership_approval_mode = false,
  };
  const auto create = build_create_node(options, 0x00A1B2C3);
  EXPECT_EQ(tags_of(create), (std::vector<std::string>{"member_link_mode", "member_add_mode", "participant", "participant",
                                                       "ephemeral", "membership_approval_mode", "parent",
                                                       "allow_non_admin_sub_group_creation", "create_general_chat",
                                                       "hidden_group", "description"}));
  const auto& children = kids(create);
  EXPECT_EQ(attr_of(children[2], "phone_number"), "<absent>");
  EXPECT_EQ(attr_of(children[3], "phone_number"), pn_jid("8").to_string());
  EXPECT_EQ(attr_of(children[4], "expiration"), "604800");
  EXPECT_EQ(attr_of(kids(children[5])[0], "state"), "off");
  EXPECT_EQ(attr_of(children[6], "default_membership_approval_mode"), "request_required");
  EXPECT_EQ(attr_of(children[10], "id"), "00A1B2C3");
  EXPECT_EQ(std::get<binary::CompactText>(*kids(children[10])[0].content).view(), "About");
}

TEST(CreateRequestTest, LinkedParentDropsTheCommunityFlags) {
  const GroupCreateOptions options{.subject = "Sub",
                                   .linked_parent = group_jid("c-1"),
                                   .is_parent = true,
                                   .closed = true,
                                   .allow_non_admin_sub_group_creation = true,
                                   .create_general_chat = true};
  const auto create = build_create_node(options, 1);
  EXPECT_EQ(tags_of(create), (std::vector<std::string>{"linked_parent"}));
  EXPECT_EQ(attr_of(kids(create)[0], "jid"), group_jid("c-1").to_string());

  const GroupCreateOptions plain{.subject = "Plain", .closed = true, .create_general_chat = true};
  EXPECT_TRUE(kids(build_create_node(plain, 1)).empty());
}

TEST(CreateRequestTest, DescriptionIdIsEightUpperCaseDigits) {
  EXPECT_EQ(description_id_text(0), "00000000");
  EXPECT_EQ(description_id_text(0xdeadbeef), "DEADBEEF");
  EXPECT_EQ(description_id_text(0x1f), "0000001F");
}

TEST(CreateRequestTest, ParticipantEntriesKeepPhoneNumbersOnlyForLids) {
  const std::vector<ParticipantToAdd> given{
      {.jid = pn_jid("15550001"), .phone_number = pn_jid("15550009"), .privacy_token = std::vector<std::uint8_t>{}},
      {.jid = lid_jid("777"), .phone_number = pn_jid("15550002"), .privacy_token = std::nullopt},
  };
  const auto entries = participant_entries(given);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].jid, pn_jid("15550001"));
  EXPECT_FALSE(entries[0].phone_number.has_value());
  EXPECT_EQ(entries[0].privacy_token, std::vector<std::uint8_t>{});
  EXPECT_EQ(entries[1].jid, lid_jid("777"));
  EXPECT_EQ(entries[1].phone_number, pn_jid("15550002"));
  EXPECT_FALSE(entries[1].privacy_token.has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
