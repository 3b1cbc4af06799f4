#include "ferrule/ferrobase/src/iq/groups/notification_kind.h"

#include <array>
#include <utility>

namespace ferrule::ferrobase::iq::groups {

namespace {

struct KindRow {
  std::string_view tag;
  NotificationKind kind;
  std::string_view name;
};

// Every known tag; "not_ephemeral" shares the Ephemeral kind.
constexpr std::array<KindRow, 44> kKinds = {{
    {"add", NotificationKind::Add, "Add"},
    {"remove", NotificationKind::Remove, "Remove"},
    {"promote", NotificationKind::Promote, "Promote"},
    {"demote", NotificationKind::Demote, "Demote"},
    {"modify", NotificationKind::Modify, "Modify"},
    {"subject", NotificationKind::Subject, "Subject"},
    {"description", NotificationKind::Description, "Description"},
    {"locked", NotificationKind::Locked, "Locked"},
    {"unlocked", NotificationKind::Unlocked, "Unlocked"},
    {"announcement", NotificationKind::Announcement, "Announcement"},
    {"not_announcement", NotificationKind::NotAnnouncement, "NotAnnouncement"},
    {"ephemeral", NotificationKind::Ephemeral, "Ephemeral"},
    {"not_ephemeral", NotificationKind::Ephemeral, "Ephemeral"},
    {"membership_approval_mode", NotificationKind::MembershipApprovalMode, "MembershipApprovalMode"},
    {"membership_approval_request", NotificationKind::MembershipApprovalRequest, "MembershipApprovalRequest"},
    {"created_membership_requests", NotificationKind::CreatedMembershipRequests, "CreatedMembershipRequests"},
    {"revoked_membership_requests", NotificationKind::RevokedMembershipRequests, "RevokedMembershipRequests"},
    {"member_add_mode", NotificationKind::MemberAddMode, "MemberAddMode"},
    {"no_frequently_forwarded", NotificationKind::NoFrequentlyForwarded, "NoFrequentlyForwarded"},
    {"frequently_forwarded_ok", NotificationKind::FrequentlyForwardedOk, "FrequentlyForwardedOk"},
    {"invite", NotificationKind::Invite, "Invite"},
    {"revoke", NotificationKind::Revoke, "Revoke"},
    {"growth_locked", NotificationKind::GrowthLocked, "GrowthLocked"},
    {"growth_unlocked", NotificationKind::GrowthUnlocked, "GrowthUnlocked"},
    {"create", NotificationKind::Create, "Create"},
    {"delete", NotificationKind::Delete, "Delete"},
    {"link", NotificationKind::Link, "Link"},
    {"unlink", NotificationKind::Unlink, "Unlink"},
    {"linked_group_promote", NotificationKind::LinkedGroupPromote, "LinkedGroupPromote"},
    {"linked_group_demote", NotificationKind::LinkedGroupDemote, "LinkedGroupDemote"},
    {"suspended", NotificationKind::Suspended, "Suspended"},
    {"unsuspended", NotificationKind::Unsuspended, "Unsuspended"},
    {"auto_add_disabled", NotificationKind::AutoAddDisabled, "AutoAddDisabled"},
    {"is_capi_hosted_group", NotificationKind::IsCapiHostedGroup, "IsCapiHostedGroup"},
    {"group_safety_check", NotificationKind::GroupSafetyCheck, "GroupSafetyCheck"},
    {"limit_sharing_enabled", NotificationKind::LimitSharingEnabled, "LimitSharingEnabled"},
    {"allow_admin_reports", NotificationKind::AllowAdminReports, "AllowAdminReports"},
    {"not_allow_admin_reports", NotificationKind::NotAllowAdminReports, "NotAllowAdminReports"},
    {"reports", NotificationKind::Reports, "Reports"},
    {"allow_non_admin_sub_group_creation", NotificationKind::AllowNonAdminSubGroupCreation,
     "AllowNonAdminSubGroupCreation"},
    {"not_allow_non_admin_sub_group_creation", NotificationKind::NotAllowNonAdminSubGroupCreation,
     "NotAllowNonAdminSubGroupCreation"},
    {"created_sub_group_suggestion", NotificationKind::CreatedSubGroupSuggestion, "CreatedSubGroupSuggestion"},
    {"revoked_sub_group_suggestions", NotificationKind::RevokedSubGroupSuggestions, "RevokedSubGroupSuggestions"},
    {"change_number", NotificationKind::ChangeNumber, "ChangeNumber"},
}};

}  // namespace

GroupNotificationKind GroupNotificationKind::from_tag(std::string_view tag) {
  for (const auto& row : kKinds) {
    if (row.tag == tag) return GroupNotificationKind(row.kind);
  }
  return GroupNotificationKind(NotificationKind::Other, std::string(tag));
}

std::string_view GroupNotificationKind::tag() const noexcept {
  if (kind_ == NotificationKind::Other) return other_;
  for (const auto& row : kKinds) {
    if (row.kind == kind_) return row.tag;
  }
  return other_;
}

std::string_view GroupNotificationKind::name() const noexcept {
  for (const auto& row : kKinds) {
    if (row.kind == kind_) return row.name;
  }
  return "Other";
}

}  // namespace ferrule::ferrobase::iq::groups
