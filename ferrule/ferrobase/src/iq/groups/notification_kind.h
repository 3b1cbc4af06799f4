// notification_kind.h - the kind of one child of a group notification,
// named by its tag.
//
//   GroupNotificationKind::from_tag("not_ephemeral") == NotificationKind::Ephemeral
//   GroupNotificationKind::from_tag("Add").other_text() == "Add"
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_NOTIFICATION_KIND_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_NOTIFICATION_KIND_H

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrule::ferrobase::iq::groups {

/// The named kinds; Other stands for every other tag.
enum class NotificationKind : std::uint8_t {
  Add,
  Remove,
  Promote,
  Demote,
  Modify,
  Subject,
  Description,
  Locked,
  Unlocked,
  Announcement,
  NotAnnouncement,
  /// "ephemeral" and "not_ephemeral".
  Ephemeral,
  MembershipApprovalMode,
  MembershipApprovalRequest,
  CreatedMembershipRequests,
  RevokedMembershipRequests,
  MemberAddMode,
  NoFrequentlyForwarded,
  FrequentlyForwardedOk,
  Invite,
  Revoke,
  GrowthLocked,
  GrowthUnlocked,
  Create,
  Delete,
  Link,
  Unlink,
  LinkedGroupPromote,
  LinkedGroupDemote,
  Suspended,
  Unsuspended,
  AutoAddDisabled,
  IsCapiHostedGroup,
  GroupSafetyCheck,
  LimitSharingEnabled,
  AllowAdminReports,
  NotAllowAdminReports,
  Reports,
  AllowNonAdminSubGroupCreation,
  NotAllowNonAdminSubGroupCreation,
  CreatedSubGroupSuggestion,
  RevokedSubGroupSuggestions,
  ChangeNumber,
  Other,
};

/// A classified tag: a named kind, or Other holding a copy of the tag.
class GroupNotificationKind {
 public:
  /// Exact, case-sensitive comparison with the known tags; never fails. An
  /// unknown tag (the empty tag included) is kept in Other.
  [[nodiscard]] static GroupNotificationKind from_tag(std::string_view tag);

  GroupNotificationKind(NotificationKind kind) : kind_(kind) {}  // NOLINT: a named kind is a kind

  [[nodiscard]] NotificationKind kind() const noexcept { return kind_; }
  [[nodiscard]] bool is_other() const noexcept { return kind_ == NotificationKind::Other; }
  /// The unknown tag of Other; empty for a named kind.
  [[nodiscard]] const std::string& other_text() const noexcept { return other_; }
  /// The variant name ("Add", "Other", ...).
  [[nodiscard]] std::string_view name() const noexcept;
  /// The kind's tag ("add", "ephemeral" for both of its tags); the unknown
  /// tag itself for Other.
  [[nodiscard]] std::string_view tag() const noexcept;

  friend bool operator==(const GroupNotificationKind&, const GroupNotificationKind&) = default;
  friend bool operator==(const GroupNotificationKind& value, NotificationKind kind) noexcept {
    return kind != NotificationKind::Other && value.kind_ == kind;
  }

 private:
  GroupNotificationKind(NotificationKind kind, std::string other) : kind_(kind), other_(std::move(other)) {}

  NotificationKind kind_;
  std::string other_;
};

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_NOTIFICATION_KIND_H
