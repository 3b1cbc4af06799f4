// membership_requests.cpp - the join-request decision and its request.
#include "ferrule/ferrobase/src/iq/groups/membership_requests.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/groups/decimal_attr.h"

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

namespace {

GroupStanzaError child_not_found(std::string_view tag) {
  return GroupStanzaError::text("<" + std::string(tag) + "> child not found");
}

}  // namespace

GroupResult<std::vector<MembershipRequest>> parse_membership_requests(const binary::NodeRef& response) {
  const auto* list = response.child_by_tag("membership_approval_requests");
  if (list == nullptr) return std::unexpected(GroupStanzaError::text("missing membership_approval_requests"));
  std::vector<MembershipRequest> out;
  const auto* children = list->children();
  if (children == nullptr) return out;
  for (const auto& child : *children) {
    if (child.tag.view() != "membership_approval_request") continue;
    if (out.size() == kMaxMembershipRequests) {
      return std::unexpected(
          GroupStanzaError::text("more than " + std::to_string(kMaxMembershipRequests) + " membership requests"));
    }
    const auto text = child.attr_text("jid");
    if (!text) return std::unexpected(GroupStanzaError::text("missing required attribute jid"));
    auto jid = binary::Jid::parse(text->view());
    if (!jid) {
      return std::unexpected(GroupStanzaError::text("invalid jid in membership request: " + jid.error().message()));
    }
    out.push_back(MembershipRequest{.jid = std::move(*jid), .request_time = read_lenient_decimal(child, "request_time")});
  }
  return out;
}

GroupResult<std::vector<MembershipRequest>> parse_membership_requests(const Node& response) {
  return parse_membership_requests(response.as_ref());
}

GroupResult<std::vector<ParticipantChangeResult>> parse_membership_action_response(
    const MembershipRequestsAction& action, const binary::NodeRef& response) {
  const auto* wrapper = response.child_by_tag("membership_requests_action");
  if (wrapper == nullptr) return std::unexpected(child_not_found("membership_requests_action"));
  const std::string_view decision_tag = action.approve_requests ? "approve" : "reject";
  const auto* decision = wrapper->child_by_tag(decision_tag);
  if (decision == nullptr) return std::unexpected(child_not_found(decision_tag));
  const auto* children = decision->children();
  if (children == nullptr) return std::vector<ParticipantChangeResult>{};
  return collect_participant_results(*children, "participant");
}

GroupResult<std::vector<ParticipantChangeResult>> parse_membership_action_response(
    const MembershipRequestsAction& action, const Node& response) {
  return parse_membership_action_response(action, response.as_ref());
}

}  // namespace ferrule::ferrobase::iq::groups
