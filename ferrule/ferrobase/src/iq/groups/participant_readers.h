// participant_readers.h - the people and groups a group notification lists,
// one entry per call: <participant>, <requested_user> and
// <sub_group_suggestion> children.
//
//   stanza::ChildCursor cursor = stanza::ChildCursor::over(action);
//   while (auto member = next_participant(cursor)) ... use *member ...
//
// An entry without a valid "jid" is passed over without a message, and so
// is any child with another tag.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_PARTICIPANT_READERS_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_PARTICIPANT_READERS_H

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/src/iq/groups/group_notification.h"
#include "ferrule/ferrobase/src/stanza/child_readers.h"
#include "ferrule/ferrobase/src/stanza/vocabulary.h"

namespace ferrule::ferrobase::iq::groups {

/// A member's level as a notification's "type" names it.
enum class GroupParticipantType : std::uint8_t { SuperAdmin, Admin, Participant };

}  // namespace ferrule::ferrobase::iq::groups

namespace ferrule::ferrobase::stanza {
template <>
struct VocabularyTable<iq::groups::GroupParticipantType> {
  static constexpr std::string_view kTypeName = "GroupParticipantType";
  static constexpr std::array<std::string_view, 3> kTexts = {"superadmin", "admin", "participant"};
};
}  // namespace ferrule::ferrobase::stanza

namespace ferrule::ferrobase::iq::groups {

/// Exactly "superadmin", "admin" or "participant"; anything else fails with
/// "unknown GroupParticipantType: {text}".
[[nodiscard]] std::expected<GroupParticipantType, stanza::VocabularyError> parse_group_participant_type(
    std::string_view text);

/// The fields of one <participant> whose JID was read: phone number, LID,
/// display name, username (else participant_username), level (Member
/// unless "type" names an admin level), join time, history-sent state.
[[nodiscard]] NotificationParticipant read_notification_participant(const binary::NodeRef& node, Jid jid);
/// The fields of one <requested_user> whose JID was read.
[[nodiscard]] RequestedUser read_requested_user(const binary::NodeRef& node, Jid jid);

/// The next <participant>.
[[nodiscard]] std::optional<NotificationParticipant> next_participant(stanza::ChildCursor& cursor);
/// The next <requested_user> (no level, no history state).
[[nodiscard]] std::optional<RequestedUser> next_requested_user(stanza::ChildCursor& cursor);
/// The JID of the next <participant>.
[[nodiscard]] std::optional<Jid> next_participant_jid(stanza::ChildCursor& cursor);
/// The JID of the next <sub_group_suggestion>.
[[nodiscard]] std::optional<Jid> next_sub_group_suggestion(stanza::ChildCursor& cursor);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_PARTICIPANT_READERS_H
