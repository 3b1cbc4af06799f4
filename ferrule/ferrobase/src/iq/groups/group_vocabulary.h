// group_vocabulary.h - the closed value sets of group answers and requests,
// each read from its exact, case-sensitive wire text:
//
//   parse_closed<ParticipantType>("owner")  -> "unknown ParticipantType: owner"
//   stanza::find_text<MemberAddMode>(text)  -> none for an unlisted text
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_VOCABULARY_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_VOCABULARY_H

#include <array>
#include <cstdint>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::iq::groups {

/// How a group addresses its members: by phone number or by LID.
enum class AddressingMode : std::uint8_t { Pn, Lid };
/// A member's role.
enum class ParticipantType : std::uint8_t { Member, Admin, SuperAdmin };
/// Who may add members.
enum class MemberAddMode : std::uint8_t { AdminAdd, AllMemberAdd };
/// Who may share the invite link.
enum class MemberLinkMode : std::uint8_t { AdminLink, AllMemberLink };
/// Who may share the group's history with new members.
enum class MemberShareHistoryMode : std::uint8_t { AdminShare, AllMemberShare };
/// The state of an appeal against a group's suspension.
enum class GroupAppealStatus : std::uint8_t { Approved, InReview, None, Rejected };
/// How a pending join request was made.
enum class MembershipRequestMethod : std::uint8_t { InviteLink, LinkedGroupJoin, NonAdminAdd };

}  // namespace ferrule::ferrobase::iq::groups

namespace ferrule::ferrobase::stanza {

template <>
struct VocabularyTable<iq::groups::AddressingMode> {
  static constexpr std::string_view kTypeName = "AddressingMode";
  static constexpr std::array<std::string_view, 2> kTexts = {"pn", "lid"};
};
template <>
struct VocabularyTable<iq::groups::ParticipantType> {
  static constexpr std::string_view kTypeName = "ParticipantType";
  static constexpr std::array<std::string_view, 3> kTexts = {"member", "admin", "superadmin"};
};
template <>
struct VocabularyTable<iq::groups::MemberAddMode> {
  static constexpr std::string_view kTypeName = "MemberAddMode";
  static constexpr std::array<std::string_view, 2> kTexts = {"admin_add", "all_member_add"};
};
template <>
struct VocabularyTable<iq::groups::MemberLinkMode> {
  static constexpr std::string_view kTypeName = "MemberLinkMode";
  static constexpr std::array<std::string_view, 2> kTexts = {"admin_link", "all_member_link"};
};
template <>
struct VocabularyTable<iq::groups::MemberShareHistoryMode> {
  static constexpr std::string_view kTypeName = "MemberShareHistoryMode";
  static constexpr std::array<std::string_view, 2> kTexts = {"admin_share", "all_member_share"};
};
template <>
struct VocabularyTable<iq::groups::GroupAppealStatus> {
  static constexpr std::string_view kTypeName = "GroupAppealStatus";
  static constexpr std::array<std::string_view, 4> kTexts = {"approved", "in_review", "none", "rejected"};
};
template <>
struct VocabularyTable<iq::groups::MembershipRequestMethod> {
  static constexpr std::string_view kTypeName = "MembershipRequestMethod";
  static constexpr std::array<std::string_view, 3> kTexts = {"invite_link", "linked_group_join", "non_admin_add"};
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_VOCABULARY_H
