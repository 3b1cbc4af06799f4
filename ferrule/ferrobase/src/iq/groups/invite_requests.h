// invite_requests.h - entering a group by invite code or by a private
// invitation: the look-up, join and accept requests, and the readers of
// the look-up and accept answers (the join answer is parse_join_response's).
//
//   auto lookup = build_invite_info_iq(code);            // "get"
//   auto join = build_join_by_code_iq(code);             // the same with "set"
//   auto accept = build_accept_invite_iq(invitation);    // to the invitation's group
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_INVITE_REQUESTS_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_INVITE_REQUESTS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/iq/groups/group_metadata.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"
#include "ferrule/ferrobase/src/iq/groups/join_response.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq::groups {

/// A private invitation from a group admin, as its message carries it.
struct GroupInviteAccept {
  std::string code;
  /// The group invited to; the accept request goes there.
  Jid group;
  /// The admin who invited.
  Jid admin;
  /// Expiry, Unix seconds as carried in the invitation (sent signed).
  std::int64_t expiration = 0;
  friend bool operator==(const GroupInviteAccept&, const GroupInviteAccept&) = default;
};

/// "get" in "w:g2" to the group server holding <invite code/> (the code
/// exactly as given).
[[nodiscard]] InfoQuery build_invite_info_iq(std::string_view code);
/// build_invite_info_iq with type "set": the join by code.
[[nodiscard]] InfoQuery build_join_by_code_iq(std::string_view code);
/// "set" in "w:g2" to the invitation's group holding <accept code
/// expiration admin/>.
[[nodiscard]] InfoQuery build_accept_invite_iq(const GroupInviteAccept& invite);

/// The metadata of the first <group> child of the look-up answer, else of
/// its first <community>; "missing group or community invite result" when
/// it has neither.
[[nodiscard]] GroupResult<GroupMetadata> parse_invite_info_response(const binary::NodeRef& response);
[[nodiscard]] GroupResult<GroupMetadata> parse_invite_info_response(const Node& response);

/// An answer without content: joined the invitation's group; otherwise
/// parse_join_response's result.
[[nodiscard]] GroupResult<JoinResponse> parse_accept_invite_response(const GroupInviteAccept& invite,
                                                                     const binary::NodeRef& response);
[[nodiscard]] GroupResult<JoinResponse> parse_accept_invite_response(const GroupInviteAccept& invite,
                                                                     const Node& response);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_INVITE_REQUESTS_H
