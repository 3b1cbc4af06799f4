// group_metadata.h - a group or community as the group server describes it,
// and one member of it. Filled by parse_group_metadata (group_metadata_parser.h);
// owned by whoever holds the record, usually the client's group cache.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_METADATA_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_METADATA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/iq/groups/group_vocabulary.h"

namespace ferrule::ferrobase::iq::groups {

using binary::Jid;

/// The most members a group answer may list, and the largest "size".
inline constexpr std::size_t kMaxGroupParticipants = 19'999;

/// A member's rarely set fields; allocated only when one of them differs
/// from its default.
struct ParticipantExtra {
  std::optional<std::string> participant_label;
  std::optional<std::uint64_t> participant_label_mtime;
  std::optional<std::uint64_t> join_time;
  std::optional<std::string> display_name;
  bool addressable = true;
  std::optional<bool> group_history_sent;

  friend bool operator==(const ParticipantExtra&, const ParticipantExtra&) = default;
};

/// One member of a group.
struct GroupParticipant {
  Jid jid;
  /// The member's phone-number JID.
  std::optional<Jid> phone_number;
  /// The member's LID.
  std::optional<Jid> lid;
  std::optional<std::string> username;
  ParticipantType type = ParticipantType::Member;
  /// Null: no label, no times, no display name, addressable, history-sent
  /// unknown.
  std::unique_ptr<ParticipantExtra> extra;

  /// Whether the member can be addressed (true without an extra record).
  [[nodiscard]] bool addressable() const noexcept { return !extra || extra->addressable; }
  [[nodiscard]] bool is_admin() const noexcept { return type != ParticipantType::Member; }
};

/// The disappearing-messages setting: timer in seconds and the trigger that
/// set it.
struct EphemeralSetting {
  std::optional<std::uint32_t> expiration;
  std::optional<std::uint32_t> trigger;

  friend bool operator==(const EphemeralSetting&, const EphemeralSetting&) = default;
};

/// A group's description and who set it when.
struct GroupDescription {
  std::optional<std::string> body;
  std::optional<std::string> id;
  std::optional<Jid> participant;
  std::optional<Jid> participant_pn;
  std::optional<std::string> participant_username;
  std::optional<std::uint64_t> t;

  friend bool operator==(const GroupDescription&, const GroupDescription&) = default;
};

/// A lock on a group's growth (for example invite links turned off).
struct GrowthLock {
  std::string type;
  std::uint64_t expiration = 0;

  friend bool operator==(const GrowthLock&, const GrowthLock&) = default;
};

/// A group or community.
struct GroupMetadata {
  Jid id;
  std::optional<std::string> subject;
  std::optional<std::string> notify;
  AddressingMode addressing_mode = AddressingMode::Pn;
  std::optional<Jid> creator;
  std::optional<Jid> creator_pn;
  std::optional<std::string> creator_username;
  std::optional<std::string> creator_country_code;
  std::optional<std::uint64_t> creation;
  std::optional<std::string> p_v_id;
  std::optional<std::string> a_v_id;
  std::optional<std::string> open_thread_id;
  bool missing_participant_identification = false;
  std::optional<std::uint64_t> subject_time;
  std::optional<Jid> subject_owner;
  std::optional<Jid> subject_owner_pn;
  std::optional<std::string> subject_owner_username;
  /// At most kMaxGroupParticipants.
  std::optional<std::uint32_t> size;
  /// At most kMaxGroupParticipants entries, in the answer's order.
  std::vector<GroupParticipant> participants;
  bool locked = false;
  bool announcement = false;
  std::optional<EphemeralSetting> ephemeral;
  bool membership_approval = false;
  std::optional<MemberAddMode> member_add_mode;
  std::optional<MemberLinkMode> member_link_mode;
  std::optional<GroupDescription> description;
  bool is_parent = false;
  /// A community whose default is that joining needs approval.
  bool closed = false;
  std::optional<Jid> linked_parent;
  bool default_sub_group = false;
  bool general_chat = false;
  bool allow_non_admin_sub_group_creation = false;
  bool no_frequently_forwarded = false;
  std::optional<MemberShareHistoryMode> member_share_history_mode;
  std::optional<GrowthLock> growth_locked;
  bool support = false;
  bool suspended = false;
  bool can_auto_file = false;
  std::optional<GroupAppealStatus> appeal_status;
  std::optional<std::uint64_t> appeal_update_time;
  bool allow_admin_reports = false;
  bool hidden_group = false;
  bool incognito = false;
  bool group_history = false;
  bool auto_add_disabled = false;
  bool capi = false;
  /// At most 100.
  std::optional<std::uint32_t> evolution_version;
  bool group_safety_check = false;
  bool participant_label_enabled = false;
  bool limit_sharing_enabled = false;
  /// At most 20.
  std::optional<std::uint32_t> limit_sharing_trigger;
};

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_METADATA_H
