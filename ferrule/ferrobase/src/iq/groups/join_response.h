// join_response.h - the group server's answer to a join (by invite code, by
// invitation, or into a community's linked group).
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_JOIN_RESPONSE_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_JOIN_RESPONSE_H

#include <cstdint>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"

namespace ferrule::ferrobase::iq::groups {

/// The outcome of a join.
struct JoinResponse {
  enum class Kind : std::uint8_t {
    /// The account is now a member of `jid`.
    Joined,
    /// A membership request waits for the approval of `jid`'s admins.
    PendingApproval,
  };
  Kind kind = Kind::Joined;
  binary::Jid jid;

  friend bool operator==(const JoinResponse&, const JoinResponse&) = default;
};

/// The answer's first <group>, else first <community> (Joined), else first
/// <membership_approval_request> (PendingApproval), by its "jid". Fails with
/// "expected <group>, <community>, or <membership_approval_request> in join
/// response", "missing required attribute jid" or "invalid group jid: ...".
[[nodiscard]] GroupResult<JoinResponse> parse_join_response(const binary::NodeRef& answer);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_JOIN_RESPONSE_H
