// invite_requests.cpp - invite-code look-up and join, private invitations.
#include "ferrule/ferrobase/src/iq/groups/invite_requests.h"

#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/groups/group_jid.h"
#include "ferrule/ferrobase/src/iq/groups/group_metadata_parser.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

std::vector<Node> invite_child(std::string_view code) {
  return std::vector<Node>{binary::NodeBuilder("invite").attr("code", code).build()};
}

}  // namespace

InfoQuery build_invite_info_iq(std::string_view code) {
  return new_get("w:g2", group_server_jid(), invite_child(code));
}

InfoQuery build_join_by_code_iq(std::string_view code) {
  return new_set("w:g2", group_server_jid(), invite_child(code));
}

InfoQuery build_accept_invite_iq(const GroupInviteAccept& invite) {
  auto accept = binary::NodeBuilder("accept")
                    .attr("code", invite.code)
                    .attr_string("expiration", std::to_string(invite.expiration))
                    .attr_jid("admin", invite.admin)
                    .build();
  return new_set("w:g2", invite.group, std::vector<Node>{std::move(accept)});
}

GroupResult<GroupMetadata> parse_invite_info_response(const binary::NodeRef& response) {
  const binary::NodeRef* found = response.child_by_tag("group");
  if (found == nullptr) found = response.child_by_tag("community");
  if (found == nullptr)
    return std::unexpected(GroupStanzaError::text("missing group or community invite result"));
  return parse_group_metadata(*found);
}

GroupResult<GroupMetadata> parse_invite_info_response(const Node& response) {
  return parse_invite_info_response(response.as_ref());
}

GroupResult<JoinResponse> parse_accept_invite_response(const GroupInviteAccept& invite,
                                                       const binary::NodeRef& response) {
  if (!response.content) return JoinResponse{.kind = JoinResponse::Kind::Joined, .jid = invite.group};
  return parse_join_response(response);
}

GroupResult<JoinResponse> parse_accept_invite_response(const GroupInviteAccept& invite,
                                                       const Node& response) {
  return parse_accept_invite_response(invite, response.as_ref());
}

}  // namespace ferrule::ferrobase::iq::groups
