// admin_requests.h - the requests that change a group: members, settings,
// subject, description, leaving. All are "w:g2" sets; none can fail. The
// client fills in the id and the time limit when it sends one.
//
//   auto query = build_lock_iq(group, /*locked=*/true);
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_ADMIN_REQUESTS_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_ADMIN_REQUESTS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq::groups {

using binary::Jid;

/// One member to add.
struct ParticipantToAdd {
  Jid jid;
  /// Sent only when `jid` is a LID.
  std::optional<Jid> phone_number;
  /// Written as lower-case hexadecimal.
  std::optional<std::vector<std::uint8_t>> privacy_token;
};

/// The triggers of a disappearing-messages change the server accepts;
/// larger ones are left out.
inline constexpr std::uint32_t kMaxEphemeralTrigger = 20;

/// One <participant jid [phone_number]> with a <privacy> child holding the
/// token when there is one; the phone number only for a LID.
[[nodiscard]] Node build_participant_node(const ParticipantToAdd& entry);

/// <add> with one <participant> per entry, in order.
[[nodiscard]] InfoQuery build_add_participants_iq(const Jid& group, std::span<const ParticipantToAdd> participants);
/// <remove>, <promote> or <demote> (the `action` tag) with one
/// <participant jid> per member, in order.
[[nodiscard]] InfoQuery build_participant_change_iq(const Jid& group, std::string_view action,
                                                    std::span<const Jid> participants);
/// <locked/> or <unlocked/>.
[[nodiscard]] InfoQuery build_lock_iq(const Jid& group, bool locked);
/// <announcement/> or <not_announcement/>.
[[nodiscard]] InfoQuery build_announcement_iq(const Jid& group, bool announcement_only);
/// <ephemeral expiration [trigger]/> (trigger only up to kMaxEphemeralTrigger),
/// or <not_ephemeral/> for expiration 0.
[[nodiscard]] InfoQuery build_ephemeral_iq(const Jid& group, std::uint32_t expiration,
                                           std::optional<std::uint32_t> trigger);
/// <membership_approval_mode><group_join state="on"|"off"/>.
[[nodiscard]] InfoQuery build_membership_approval_iq(const Jid& group, bool approval_required);
/// <subject> holding the text.
[[nodiscard]] InfoQuery build_subject_iq(const Jid& group, std::string_view subject);
/// <description id [prev]><body>text</body>, or without a body
/// <description id delete="true" [prev]/>.
[[nodiscard]] InfoQuery build_description_iq(const Jid& group, std::string_view id,
                                             std::optional<std::string_view> previous_id,
                                             std::optional<std::string_view> body);
/// <leave><group id=group/></leave>, sent to the group server.
[[nodiscard]] InfoQuery build_leave_iq(const Jid& group);

/// `bytes` as two lower-case hexadecimal digits each, high digit first.
[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_ADMIN_REQUESTS_H
