// participating.h - the list of the groups and communities the account
// takes part in, and the invite link of a group.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_PARTICIPATING_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_PARTICIPATING_H

#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"
#include "ferrule/ferrobase/src/iq/groups/group_summary.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq::groups {

/// What an invite code is appended to for the link a person can open.
inline constexpr std::string_view kGroupInviteLinkPrefix = "https://chat.zaravuzu.net/";

/// The "w:g2" get to the group server whose one child is an empty
/// <participating>.
[[nodiscard]] InfoQuery build_participating_iq();

/// The group summaries of the answer (its groups part), then its community
/// summaries (each marked as a parent). A part is read when the answer is its
/// container or holds the container or an item; an answer with neither part
/// fails with "missing <communities> or direct <community> participating
/// result". Any malformed entry fails the whole answer.
[[nodiscard]] GroupResult<std::vector<GroupSummary>> parse_participating_response(const binary::NodeRef& answer);

/// The invite link of the answer to an invite-code request: the prefix and
/// the "code" of its first <invite>. Fails with "<invite> child not found" or
/// "missing required attribute code".
[[nodiscard]] GroupResult<std::string> parse_invite_response(const binary::NodeRef& answer);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_PARTICIPATING_H
