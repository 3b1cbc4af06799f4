// create_request.h - the request that creates a group or a community.
//
//   auto query = build_create_iq(options, random_u32_from_the_os());
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_CREATE_REQUEST_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_CREATE_REQUEST_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/create_result.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq::groups {

/// The id of a new description: eight upper-case hexadecimal digits.
[[nodiscard]] std::string description_id_text(std::uint32_t id);

/// The members as the create node names them: each keeps its JID and
/// privacy token, and its phone number only when the JID is a LID.
[[nodiscard]] std::vector<ParticipantToAdd> participant_entries(std::span<const ParticipantToAdd> participants);

/// The <create subject> node of `options`: link and add modes, the members
/// (phone numbers kept only for LIDs), the timer, the approval mode, the
/// community or linked-parent children, <hidden_group/> and the description
/// under `description_id`, in that order. A linked parent wins over
/// `is_parent` (logged as a warning): the community-only flags are then
/// dropped. The caller draws `description_id` from the OS random source.
[[nodiscard]] Node build_create_node(const GroupCreateOptions& options, std::uint32_t description_id);

/// The "w:g2" set to the group server holding build_create_node.
[[nodiscard]] InfoQuery build_create_iq(const GroupCreateOptions& options, std::uint32_t description_id);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_CREATE_REQUEST_H
