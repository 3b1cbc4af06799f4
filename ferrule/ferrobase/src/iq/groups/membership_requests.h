// membership_requests.h - deciding pending requests to join a group: the
// decision value and its "w:g2" request.
//
//   auto query = membership_requests_action(MembershipRequestsAction::approve(group, people));
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_MEMBERSHIP_REQUESTS_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_MEMBERSHIP_REQUESTS_H

#include <span>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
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

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_MEMBERSHIP_REQUESTS_H
