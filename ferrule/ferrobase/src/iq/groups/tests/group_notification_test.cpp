// The group notification reader: header, the lenient attribute rules and
// the details of each kind of child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/group_notification.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using binary::Node;

using testing::element;
using testing::group_jid;
using testing::lid_jid;
using testing::pn_jid;
using testing::text_element;

Node notification_with(std::vector<Node> children) {
  return element("notification", {{"from", group_jid("g-1").to_string()}, {"type", "w:gp2"}}, std::move(children));
}

// The one action of a notification holding `child`.
GroupNotificationAction only_action(Node child) {
  const auto node = notification_with({std::move(child)});
  auto parsed = parse_group_notification(node.as_ref());
  EXPECT_TRUE(parsed.has_value());
  if (!parsed || parsed->actions.size() != 1) {
    ADD_FAILURE() << "expected one action";
    return GroupNotificationAction{.kind = NotificationKind::Other, .details = std::monostate{}};
  }
  return std::move(parsed->actions.front());
}

template <typename Details>
const Details& details_of(const GroupNotificationAction& action) {
  static const Details kEmpty{};
  const auto* details = std::get_if<Details>(&action.details);
  EXPECT_NE(details, nullptr) << "details of another shape for " << action.kind.name();
  return details != nullptr ? *details : kEmpty;
}

TEST(GroupNotificationTest, HeaderNeedsAValidFrom) {
  const auto add = element("add", {}, std::vector<Node>{element("participant", {{"jid", pn_jid("1").to_string()}})});
  EXPECT_FALSE(parse_group_notification(element("notification", {{"id", "1"}}, std::vector<Node>{add}).as_ref()));
  EXPECT_FALSE(parse_group_notification(element("notification", {{"from", "a@b@c"}}, std::vector<Node>{add}).as_ref()));

  const auto full = element("notification",
                            {{"from", group_jid("g-2").to_string()},
                             {"id", "N1"},
                             {"notify", "Ann"},
                             {"participant", lid_jid("9").to_string()},
                             {"participant_pn", "not@a@jid"},
                             {"t", "+1700000000"},
                             {"addressing_mode", "lid"}},
                            std::vector<Node>{element("missing_participant_identification"), add});
  const auto parsed = parse_group_notification(full.as_ref());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->from, group_jid("g-2"));
  EXPECT_EQ(parsed->id, "N1");
  EXPECT_EQ(parsed->notify, "Ann");
  EXPECT_EQ(parsed->participant, lid_jid("9"));
  EXPECT_EQ(parsed->participant_pn, std::nullopt);
  EXPECT_EQ(parsed->t, 1700000000u);
  EXPECT_TRUE(parsed->addressing_mode_lid);
  EXPECT_TRUE(parsed->missing_participant_identification);
  ASSERT_EQ(parsed->actions.size(), 1u);
  EXPECT_EQ(parsed->actions[0].kind.kind(), NotificationKind::Add);

  const auto bad_time =
      parse_group_notification(element("notification", {{"from", group_jid("g").to_string()}, {"t", "12x"}}).as_ref());
  ASSERT_TRUE(bad_time.has_value());
  EXPECT_EQ(bad_time->t, 0u);
  EXPECT_TRUE(bad_time->actions.empty());
  EXPECT_FALSE(bad_time->missing_participant_identification);
}

TEST(GroupNotificationTest, ParticipantsSkipEntriesWithoutAValidJid) {
  const auto action = only_action(element(
      "remove", {{"reason", "left"}},
      std::vector<Node>{element("participant", {{"type", "admin"}}),
                        element("participant", {{"jid", "a@b@c"}}),
                        element("participant", {{"jid", lid_jid("5").to_string()},
                                                {"type", "admin"},
                                                {"phone_number", pn_jid("15550001").to_string()},
                                                {"participant_username", "pu"},
                                                {"join_time", "12x"},
                                                {"group_history_sent_state", "HISTORY_SENT"}}),
                        element("requested_user", {{"jid", pn_jid("2").to_string()}}),
                        element("participant", {{"jid", pn_jid("3").to_string()}, {"type", "participant"},
                                                {"group_history_sent_state", "history_sent"}})}));
  EXPECT_EQ(action.kind.kind(), NotificationKind::Remove);
  const auto& change = details_of<ParticipantsChange>(action);
  EXPECT_EQ(change.reason, "left");
  ASSERT_EQ(change.participants.size(), 2u);
  const auto& first = change.participants[0];
  EXPECT_EQ(first.jid, lid_jid("5"));
  EXPECT_EQ(first.type, ParticipantType::Admin);
  EXPECT_EQ(first.phone_number, pn_jid("15550001"));
  EXPECT_EQ(first.username, "pu");
  EXPECT_EQ(first.participant_username, "pu");
  EXPECT_EQ(first.join_time, std::nullopt);
  EXPECT_EQ(first.history_sent_state, stanza::GroupHistorySentState::HistorySent);
  EXPECT_EQ(change.participants[1].type, ParticipantType::Member);
  EXPECT_EQ(change.participants[1].history_sent_state, std::nullopt);
}

TEST(GroupNotificationTest, EphemeralAndGrowthLockNumbers) {
  const auto off = only_action(element("not_ephemeral"));
  EXPECT_EQ(off.kind.kind(), NotificationKind::Ephemeral);
  EXPECT_EQ(details_of<EphemeralChange>(off).expiration, 0u);
  EXPECT_EQ(details_of<EphemeralChange>(off).trigger, std::nullopt);

  const auto too_big = only_action(element("ephemeral", {{"expiration", "4294967296"}, {"trigger", "4294967295"}}));
  EXPECT_EQ(details_of<EphemeralChange>(too_big).expiration, 0u);
  EXPECT_EQ(details_of<EphemeralChange>(too_big).trigger, 4294967295u);

  const auto week = only_action(element("ephemeral", {{"expiration", "604800"}}));
  EXPECT_EQ(details_of<EphemeralChange>(week).expiration, 604800u);

  const auto lock = only_action(element("growth_locked", {{"expiration", "-5"}, {"type", "invite"}}));
  EXPECT_EQ(details_of<GrowthLockChange>(lock).expiration, 0u);
  EXPECT_EQ(details_of<GrowthLockChange>(lock).lock_type, "invite");
}

TEST(GroupNotificationTest, DescriptionApprovalAndRequestMethod) {
  const auto deleted = only_action(element("description", {{"id", "D"}},
                                           std::vector<Node>{text_element("body", "old"), element("delete")}));
  EXPECT_EQ(details_of<DescriptionChange>(deleted).id, "D");
  EXPECT_EQ(details_of<DescriptionChange>(deleted).body, std::nullopt);
  const auto described = only_action(element("description", {}, std::vector<Node>{text_element("body", "new")}));
  EXPECT_EQ(details_of<DescriptionChange>(described).body, "new");

  const auto on = only_action(element("membership_approval_mode", {},
                                      std::vector<Node>{element("group_join", {{"state", "on"}})}));
  EXPECT_TRUE(details_of<ApprovalModeChange>(on).enabled);
  for (auto child : {element("membership_approval_mode", {}, std::vector<Node>{element("group_join", {{"state", "off"}})}),
                     element("membership_approval_mode", {}, std::vector<Node>{element("other", {{"state", "on"}})}),
                     element("membership_approval_mode", {{"state", "on"}})}) {
    EXPECT_FALSE(details_of<ApprovalModeChange>(only_action(std::move(child))).enabled);
  }

  const auto request = only_action(element("membership_approval_request",
                                           {{"request_method", "whatever"}, {"parent_group_jid", group_jid("p").to_string()}}));
  EXPECT_EQ(details_of<MembershipRequestChange>(request).request_method, MembershipRequestMethod::InviteLink);
  EXPECT_EQ(details_of<MembershipRequestChange>(request).parent_group_jid, group_jid("p"));

  const auto created = only_action(element(
      "created_membership_requests", {{"request_method", "non_admin_add"}},
      std::vector<Node>{element("requested_user", {{"jid", pn_jid("7").to_string()}, {"username", "r"}}),
                        element("requested_user", {{"username", "nojid"}})}));
  const auto& requests = details_of<MembershipRequestChange>(created);
  EXPECT_EQ(requests.request_method, MembershipRequestMethod::NonAdminAdd);
  ASSERT_EQ(requests.requests.size(), 1u);
  EXPECT_EQ(requests.requests[0], (RequestedUser{.jid = pn_jid("7"), .phone_number = std::nullopt, .username = "r"}));
}

TEST(GroupNotificationTest, TextsNodesAndUnknownChildren) {
  const auto invite = only_action(element("invite"));
  EXPECT_EQ(details_of<InviteChange>(invite).code, "");
  const auto mode = only_action(text_element("member_add_mode", "all_member_add"));
  EXPECT_EQ(details_of<AddModeChange>(mode).mode, "all_member_add");

  const auto link = element("link", {{"link_type", "sub_group"}}, std::vector<Node>{element("group", {{"jid", "x"}})});
  const auto linked = only_action(link);
  EXPECT_EQ(details_of<NodeChange>(linked).link_type, "sub_group");
  EXPECT_EQ(details_of<NodeChange>(linked).node, link);

  const auto number = only_action(element("change_number", {{"jid", pn_jid("8").to_string()}},
                                          std::vector<Node>{element("sub_group_suggestion", {{"jid", group_jid("s").to_string()}}),
                                                            element("sub_group_suggestion")}));
  EXPECT_EQ(details_of<ChangeNumberChange>(number).jid, pn_jid("8"));
  EXPECT_EQ(details_of<ChangeNumberChange>(number).suggestions, std::vector<Jid>{group_jid("s")});

  const auto unknown = only_action(element("Add", {}, std::vector<Node>{element("participant", {{"jid", pn_jid("1").to_string()}})}));
  EXPECT_TRUE(unknown.kind.is_other());
  EXPECT_EQ(unknown.kind.other_text(), "Add");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(unknown.details));

  const auto subject = only_action(element("subject", {{"subject", "S"}, {"s_t", "5"}, {"s_o", "x@y@z"}}));
  EXPECT_EQ(details_of<SubjectChange>(subject).subject, "S");
  EXPECT_EQ(details_of<SubjectChange>(subject).subject_time, 5u);
  EXPECT_EQ(details_of<SubjectChange>(subject).subject_owner, std::nullopt);
}

TEST(GroupNotificationTest, ReadsWhatTheCodecDelivers) {
  const auto stanza = notification_with(
      {element("add", {}, std::vector<Node>{element("participant", {{"jid", pn_jid("15550002").to_string()}})}),
       text_element("member_add_mode", "admin_add"), element("locked", {{"threshold", "3"}})});
  const testing::Decoded decoded(stanza);
  const auto parsed = parse_group_notification(decoded.ref());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->from, group_jid("g-1"));
  ASSERT_EQ(parsed->actions.size(), 3u);
  ASSERT_EQ(details_of<ParticipantsChange>(parsed->actions[0]).participants.size(), 1u);
  EXPECT_EQ(details_of<ParticipantsChange>(parsed->actions[0]).participants[0].jid, pn_jid("15550002"));
  EXPECT_EQ(details_of<AddModeChange>(parsed->actions[1]).mode, "admin_add");
  EXPECT_EQ(details_of<LockedChange>(parsed->actions[2]).threshold, "3");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
