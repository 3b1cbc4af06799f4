// The kinds of group notification children and the join-request methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/group_vocabulary.h"
#include "ferrule/ferrobase/src/iq/groups/notification_kind.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

TEST(NotificationKindTest, KnownTagsMapExactly) {
  struct Case {
    const char* tag;
    NotificationKind kind;
  };
  const Case cases[] = {
      {"add", NotificationKind::Add},
      {"ephemeral", NotificationKind::Ephemeral},
      {"not_ephemeral", NotificationKind::Ephemeral},
      {"created_sub_group_suggestion", NotificationKind::CreatedSubGroupSuggestion},
      {"revoked_sub_group_suggestions", NotificationKind::RevokedSubGroupSuggestions},
      {"created_membership_requests", NotificationKind::CreatedMembershipRequests},
      {"membership_approval_request", NotificationKind::MembershipApprovalRequest},
      {"not_allow_non_admin_sub_group_creation", NotificationKind::NotAllowNonAdminSubGroupCreation},
      {"change_number", NotificationKind::ChangeNumber},
  };
  for (const auto& c : cases) {
    const auto kind = GroupNotificationKind::from_tag(c.tag);
    EXPECT_EQ(kind.kind(), c.kind) << c.tag;
    EXPECT_FALSE(kind.is_other()) << c.tag;
    EXPECT_TRUE(kind.other_text().empty()) << c.tag;
  }
  EXPECT_EQ(GroupNotificationKind::from_tag("not_ephemeral").name(), "Ephemeral");
  EXPECT_EQ(GroupNotificationKind::from_tag("not_ephemeral").tag(), "ephemeral") << "the kind's own tag";
  EXPECT_EQ(GroupNotificationKind::from_tag("change_number").tag(), "change_number");
  EXPECT_EQ(GroupNotificationKind::from_tag("Remove").tag(), "Remove") << "an unknown tag is its own name";
}

TEST(NotificationKindTest, AnythingElseIsOtherWithItsText) {
  const std::vector<std::string> tags = {"Add", "", "created_sub_group_suggestions", "membership_approval_requests",
                                        "missing_participant_identification", std::string("add\0", 4)};
  for (const auto& tag : tags) {
    const auto kind = GroupNotificationKind::from_tag(tag);
    EXPECT_TRUE(kind.is_other()) << tag;
    EXPECT_EQ(kind.other_text(), tag);
    EXPECT_FALSE(kind == NotificationKind::Other) << "Other never equals a named kind";
  }
}

TEST(MembershipRequestMethodTest, ParsesTheThreeTextsOnly) {
  EXPECT_EQ(stanza::parse_closed<MembershipRequestMethod>("linked_group_join"), MembershipRequestMethod::LinkedGroupJoin);
  EXPECT_EQ(stanza::parse_closed<MembershipRequestMethod>("non_admin_add"), MembershipRequestMethod::NonAdminAdd);
  const auto unknown = stanza::parse_closed<MembershipRequestMethod>("invite");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "unknown MembershipRequestMethod: invite");
}

TEST(GroupVocabularyTest, ClosedSetsNameTheirType) {
  EXPECT_EQ(stanza::parse_closed<ParticipantType>("owner").error().message(), "unknown ParticipantType: owner");
  EXPECT_EQ(stanza::parse_closed<GroupAppealStatus>("none"), GroupAppealStatus::None);
  EXPECT_EQ(stanza::parse_closed<AddressingMode>("LID").error().message(), "unknown AddressingMode: LID");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
