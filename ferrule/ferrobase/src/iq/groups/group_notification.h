// group_notification.h - the reader of a group notification ("w:gp2"): its
// header and one action per child, in order.
//
// The reader is lenient: a bad or missing attribute leaves its field at the
// default, an unknown child becomes an action of kind Other, and only a
// missing or invalid "from" makes the stanza unreadable.
//
//   auto notification = parse_group_notification(stanza);
//   if (!notification) log("w:gp2 notification missing 'from' attribute");
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_NOTIFICATION_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_NOTIFICATION_H

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/groups/group_vocabulary.h"
#include "ferrule/ferrobase/src/iq/groups/notification_kind.h"
#include "ferrule/ferrobase/src/stanza/message_vocabulary.h"

namespace ferrule::ferrobase::iq::groups {

using binary::Jid;

/// A member named by an action.
struct NotificationParticipant {
  Jid jid;
  std::optional<Jid> phone_number;
  std::optional<std::string> display_name;
  /// Member unless "type" names an admin level.
  ParticipantType type = ParticipantType::Member;
  std::optional<Jid> lid;
  /// "username", else "participant_username".
  std::optional<std::string> username;
  std::optional<std::string> participant_username;
  std::optional<std::uint64_t> join_time;
  std::optional<stanza::GroupHistorySentState> history_sent_state;

  friend bool operator==(const NotificationParticipant&, const NotificationParticipant&) = default;
};

/// A person asking to join.
struct RequestedUser {
  Jid jid;
  std::optional<Jid> phone_number;
  std::optional<std::string> username;

  friend bool operator==(const RequestedUser&, const RequestedUser&) = default;
};

// [SECTION] action details, one shape per group of kinds

/// add, remove (with reason); promote, demote, modify, linked_group_promote,
/// linked_group_demote (no reason).
struct ParticipantsChange {
  std::vector<NotificationParticipant> participants;
  std::optional<std::string> reason;
};
struct SubjectChange {
  std::optional<std::string> subject;
  std::optional<Jid> subject_owner;
  std::optional<Jid> subject_owner_pn;
  std::optional<std::string> subject_owner_username;
  std::optional<std::uint64_t> subject_time;
};
/// `body` none when the description was deleted.
struct DescriptionChange {
  std::optional<std::string> id;
  std::optional<std::string> body;
};
struct LockedChange {
  std::optional<std::string> threshold;
};
/// ephemeral / not_ephemeral: expiration 0 when absent or invalid.
struct EphemeralChange {
  std::uint32_t expiration = 0;
  std::optional<std::uint32_t> trigger;
};
struct ApprovalModeChange {
  bool enabled = false;
};
/// membership_approval_request (no requests) and created_membership_requests.
struct MembershipRequestChange {
  MembershipRequestMethod request_method = MembershipRequestMethod::InviteLink;
  std::optional<Jid> parent_group_jid;
  std::vector<RequestedUser> requests;
};
/// revoked_membership_requests: who withdrew.
struct RevokedRequestsChange {
  std::vector<Jid> requesters;
};
struct AddModeChange {
  std::string mode;
};
struct InviteChange {
  std::string code;
};
struct GrowthLockChange {
  std::uint32_t expiration = 0;
  std::optional<std::string> lock_type;
};
struct DeleteChange {
  std::optional<std::string> reason;
};
/// link, unlink, create, created_sub_group_suggestion,
/// revoked_sub_group_suggestions: the whole child kept, with the link
/// attributes where the kind has them.
struct NodeChange {
  std::optional<std::string> link_type;
  std::optional<std::string> unlink_type;
  std::optional<std::string> unlink_reason;
  binary::Node node;
};
struct LimitSharingChange {
  std::optional<std::uint32_t> trigger;
};
struct ChangeNumberChange {
  std::optional<Jid> jid;
  std::vector<Jid> suggestions;
};

using ActionDetails =
    std::variant<std::monostate, ParticipantsChange, SubjectChange, DescriptionChange, LockedChange, EphemeralChange,
                 ApprovalModeChange, MembershipRequestChange, RevokedRequestsChange, AddModeChange, InviteChange,
                 GrowthLockChange, DeleteChange, NodeChange, LimitSharingChange, ChangeNumberChange>;

/// One change: its kind (Other holds an unknown tag) and the details of
/// that kind (monostate for kinds that carry none).
struct GroupNotificationAction {
  GroupNotificationKind kind;
  ActionDetails details;
};

/// A group notification.
struct GroupNotification {
  Jid from;
  std::optional<std::string> id;
  std::optional<std::string> notify;
  std::optional<std::string> offline;
  std::optional<Jid> participant;
  std::optional<Jid> participant_pn;
  std::optional<std::string> participant_username;
  std::optional<std::string> participant_country_code;
  std::uint64_t t = 0;
  bool addressing_mode_lid = false;
  bool missing_participant_identification = false;
  std::vector<GroupNotificationAction> actions;
};

/// The notification, or none when "from" is missing or no JID.
[[nodiscard]] std::optional<GroupNotification> parse_group_notification(const binary::NodeRef& stanza);

/// One action per child except "missing_participant_identification", which
/// sets `missing_participant_identification`.
[[nodiscard]] std::vector<GroupNotificationAction> parse_notification_actions(
    const std::vector<binary::NodeRef>& children, bool& missing_participant_identification);

/// The <participant> grandchildren of `action` with a valid "jid", in order.
[[nodiscard]] std::vector<NotificationParticipant> parse_participant_list(const binary::NodeRef& action);

/// "request_method" of `action`; InviteLink when absent or unknown.
[[nodiscard]] MembershipRequestMethod read_request_method(const binary::NodeRef& action);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_NOTIFICATION_H
