// membership_requests.h - pending requests to join a group: the list the
// server holds, the decision value with its "w:g2" request, and the answer
// to that decision.
//
//   ORVO_TRY(waiting, parse_membership_requests(answer));
//   auto query = membership_requests_action(MembershipRequestsAction::approve(group, people));
//   ORVO_TRY(results, parse_membership_action_response(action, reply));
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_MEMBERSHIP_REQUESTS_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_MEMBERSHIP_REQUESTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"
#include "ferrule/ferrobase/src/iq/groups/participant_result.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq::groups {

/// Approve or reject the join requests of `participants` for `group`.
struct MembershipRequestsAction {
  std::vector<binary::Jid> participants;
  binary::Jid group;
  /// true approves, false rejects.
  bool approve_requests = true;

  [[nodiscard]] static MembershipRequestsAction approve(const binary::Jid& group,
                                                        std::span<const binary::Jid> participants);
  [[nodiscard]] static MembershipRequestsAction reject(const binary::Jid& group,
                                                       std::span<const binary::Jid> participants);

  friend bool operator==(const MembershipRequestsAction&, const MembershipRequestsAction&) = default;
};

/// The "w:g2" set to the group holding <membership_requests_action> with one
/// <approve> or <reject> child listing a <participant jid> per person, in
/// order.
[[nodiscard]] InfoQuery membership_requests_action(const MembershipRequestsAction& action);

/// One person waiting for approval.
struct MembershipRequest {
  binary::Jid jid;
  /// The "request_time" attribute; none when absent or not an unsigned
  /// decimal.
  std::optional<std::uint64_t> request_time;
  friend bool operator==(const MembershipRequest&, const MembershipRequest&) = default;
};

/// Most requests read from one answer (a group's own size limit is below
/// it); a longer list fails the read.
inline constexpr std::size_t kMaxMembershipRequests = 20'000;

/// The <membership_approval_request> children of the answer's first
/// <membership_approval_requests>, in order. Fails with "missing
/// membership_approval_requests", "missing required attribute jid",
/// "invalid jid in membership request: {error}" or, past
/// kMaxMembershipRequests entries, "more than 20000 membership requests".
[[nodiscard]] GroupResult<std::vector<MembershipRequest>> parse_membership_requests(const binary::NodeRef& response);
[[nodiscard]] GroupResult<std::vector<MembershipRequest>> parse_membership_requests(const Node& response);

/// The per-participant results under the answer's
/// <membership_requests_action><approve> (or <reject>, as `action` decided).
/// Fails with "<{tag}> child not found" for a missing wrapper or decision
/// node, or with the first malformed <participant>'s error.
[[nodiscard]] GroupResult<std::vector<ParticipantChangeResult>> parse_membership_action_response(
    const MembershipRequestsAction& action, const binary::NodeRef& response);
[[nodiscard]] GroupResult<std::vector<ParticipantChangeResult>> parse_membership_action_response(
    const MembershipRequestsAction& action, const Node& response);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_MEMBERSHIP_REQUESTS_H
