// membership_requests.cpp - the join-request decision and its request.
#include "ferrule/ferrobase/src/iq/groups/membership_requests.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::groups {

MembershipRequestsAction MembershipRequestsAction::approve(const binary::Jid& group,
                                                           std::span<const binary::Jid> participants) {
  return MembershipRequestsAction{
      .participants = {participants.begin(), participants.end()}, .group = group, .approve_requests = true};
}

MembershipRequestsAction MembershipRequestsAction::reject(const binary::Jid& group,
                                                          std::span<const binary::Jid> participants) {
  auto action = approve(group, participants);
  action.approve_requests = false;
  return action;
}

InfoQuery membership_requests_action(const MembershipRequestsAction& action) {
  std::vector<Node> people;
  people.reserve(action.participants.size());
  for (const auto& jid : action.participants) people.push_back(binary::NodeBuilder("participant").attr_jid("jid", jid).build());
  auto decision = binary::NodeBuilder(action.approve_requests ? "approve" : "reject").children(std::move(people)).build();
  auto node = binary::NodeBuilder("membership_requests_action").children({std::move(decision)}).build();
  return new_set("w:g2", action.group, std::vector<Node>{std::move(node)});
}

}  // namespace ferrule::ferrobase::iq::groups
