#include "ferrule/ferrobase/src/iq/groups/group_notification.h"

#include <utility>

#include "ferrule/ferrobase/src/iq/groups/decimal_attr.h"
#include "ferrule/ferrobase/src/iq/groups/participant_readers.h"
#include "ferrule/ferrobase/src/iq/groups/text_attr.h"

namespace ferrule::ferrobase::iq::groups {

namespace {

using binary::NodeRef;

std::optional<Jid> jid_attr(const NodeRef& node, std::string_view name) {
  const auto* value = node.attr(name);
  return value != nullptr ? value->to_jid() : std::nullopt;
}

std::optional<std::uint32_t> u32_attr(const NodeRef& node, std::string_view name) {
  const auto value = read_lenient_decimal(node, name);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The grandchildren of `action` tagged `tag` that carry a valid "jid".
template <typename Read>
auto read_entries(const NodeRef& action, std::string_view tag, Read read) {
  std::vector<decltype(read(action, Jid{}))> out;
  const auto* children = action.children();
  if (children == nullptr) return out;
  for (const auto& child : *children) {
    if (child.tag.view() != tag) continue;
    auto jid = jid_attr(child, "jid");
    if (!jid) continue;
    out.push_back(read(child, std::move(*jid)));
  }
  return out;
}

Jid jid_only(const NodeRef& /*node*/, Jid jid) { return jid; }

std::optional<std::string> description_body(const NodeRef& action) {
  if (action.children() == nullptr || action.child_by_tag("delete") != nullptr) return std::nullopt;
  const auto* body = action.child_by_tag("body");
  if (body == nullptr) return std::nullopt;
  auto text = body->content_string();
  return text ? std::optional<std::string>(text->str()) : std::nullopt;
}

bool approval_enabled(const NodeRef& action) {
  const auto* join = action.child_by_tag("group_join");
  if (join == nullptr) return false;
  const auto state = join->attr_text("state");
  return state && state->view() == "on";
}

MembershipRequestChange membership_request(const NodeRef& action, bool with_requests) {
  MembershipRequestChange out{.request_method = read_request_method(action),
                              .parent_group_jid = jid_attr(action, "parent_group_jid")};
  if (with_requests) out.requests = read_entries(action, "requested_user", read_requested_user);
  return out;
}

NodeChange node_change(const NodeRef& action) { return NodeChange{.node = action.to_owned()}; }

ActionDetails read_details(NotificationKind kind, const NodeRef& action) {
  using K = NotificationKind;
  switch (kind) {
    case K::Add:
    case K::Remove:
      return ParticipantsChange{.participants = parse_participant_list(action), .reason = text_attr(action, "reason")};
    case K::Promote:
    case K::Demote:
    case K::Modify:
    case K::LinkedGroupPromote:
    case K::LinkedGroupDemote:
      return ParticipantsChange{.participants = parse_participant_list(action)};
    case K::Subject:
      return SubjectChange{.subject = text_attr(action, "subject"),
                           .subject_owner = jid_attr(action, "s_o"),
                           .subject_owner_pn = jid_attr(action, "s_o_pn"),
                           .subject_owner_username = text_attr(action, "s_o_username"),
                           .subject_time = read_lenient_decimal(action, "s_t")};
    case K::Description:
      return DescriptionChange{.id = text_attr(action, "id"), .body = description_body(action)};
    case K::Locked:
      return LockedChange{.threshold = text_attr(action, "threshold")};
    case K::Ephemeral:
      return EphemeralChange{.expiration = u32_attr(action, "expiration").value_or(0),
                             .trigger = u32_attr(action, "trigger")};
    case K::MembershipApprovalMode:
      return ApprovalModeChange{.enabled = approval_enabled(action)};
    case K::MembershipApprovalRequest:
      return membership_request(action, /*with_requests=*/false);
    case K::CreatedMembershipRequests:
      return membership_request(action, /*with_requests=*/true);
    case K::RevokedMembershipRequests:
      return RevokedRequestsChange{.requesters = read_entries(action, "participant", jid_only)};
    case K::MemberAddMode: {
      auto mode = action.content_string();
      return AddModeChange{.mode = mode ? mode->str() : std::string()};
    }
    case K::Invite:
      return InviteChange{.code = text_attr(action, "code").value_or(std::string())};
    case K::GrowthLocked:
      return GrowthLockChange{.expiration = u32_attr(action, "expiration").value_or(0),
                              .lock_type = text_attr(action, "type")};
    case K::Delete:
      return DeleteChange{.reason = text_attr(action, "reason")};
    case K::Link: {
      auto change = node_change(action);
      change.link_type = text_attr(action, "link_type");
      return change;
    }
    case K::Unlink: {
      auto change = node_change(action);
      change.unlink_type = text_attr(action, "unlink_type");
      change.unlink_reason = text_attr(action, "unlink_reason");
      return change;
    }
    case K::Create:
    case K::CreatedSubGroupSuggestion:
    case K::RevokedSubGroupSuggestions:
      return node_change(action);
    case K::LimitSharingEnabled:
      return LimitSharingChange{.trigger = u32_attr(action, "trigger")};
    case K::ChangeNumber:
      return ChangeNumberChange{.jid = jid_attr(action, "jid"),
                                .suggestions = read_entries(action, "sub_group_suggestion", jid_only)};
    case K::Unlocked:
    case K::Announcement:
    case K::NotAnnouncement:
    case K::NoFrequentlyForwarded:
    case K::FrequentlyForwardedOk:
    case K::Revoke:
    case K::GrowthUnlocked:
    case K::Suspended:
    case K::Unsuspended:
    case K::AutoAddDisabled:
    case K::IsCapiHostedGroup:
    case K::GroupSafetyCheck:
    case K::AllowAdminReports:
    case K::NotAllowAdminReports:
    case K::Reports:
    case K::AllowNonAdminSubGroupCreation:
    case K::NotAllowNonAdminSubGroupCreation:
    case K::Other:
      return std::monostate{};
  }
  return std::monostate{};
}

}  // namespace

std::optional<GroupNotification> parse_group_notification(const NodeRef& stanza) {
  auto from = jid_attr(stanza, "from");
  if (!from) return std::nullopt;
  GroupNotification out{.from = std::move(*from)};
  out.id = text_attr(stanza, "id");
  out.notify = text_attr(stanza, "notify");
  out.offline = text_attr(stanza, "offline");
  out.participant = jid_attr(stanza, "participant");
  out.participant_pn = jid_attr(stanza, "participant_pn");
  out.participant_username = text_attr(stanza, "participant_username");
  out.participant_country_code = text_attr(stanza, "participant_country_code");
  out.t = read_lenient_decimal(stanza, "t").value_or(0);
  const auto addressing_mode = stanza.attr_text("addressing_mode");
  out.addressing_mode_lid = addressing_mode && addressing_mode->view() == "lid";
  if (const auto* children = stanza.children()) {
    out.actions = parse_notification_actions(*children, out.missing_participant_identification);
  }
  return out;
}

std::vector<GroupNotificationAction> parse_notification_actions(const std::vector<NodeRef>& children,
                                                                bool& missing_participant_identification) {
  std::vector<GroupNotificationAction> actions;
  for (const auto& child : children) {
    if (child.tag.view() == "missing_participant_identification") {
      missing_participant_identification = true;
      continue;
    }
    auto kind = GroupNotificationKind::from_tag(child.tag.view());
    auto details = read_details(kind.kind(), child);
    actions.push_back(GroupNotificationAction{.kind = std::move(kind), .details = std::move(details)});
  }
  return actions;
}

std::vector<NotificationParticipant> parse_participant_list(const NodeRef& action) {
  return read_entries(action, "participant", read_notification_participant);
}

MembershipRequestMethod read_request_method(const NodeRef& action) {
  const auto text = action.attr_text("request_method");
  if (!text) return MembershipRequestMethod::InviteLink;
  return stanza::find_text<MembershipRequestMethod>(text->view()).value_or(MembershipRequestMethod::InviteLink);
}

}  // namespace ferrule::ferrobase::iq::groups
