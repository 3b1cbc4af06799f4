#include "ferrule/ferrobase/src/iq/groups/group_requests.h"

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::groups {

GroupParticipantsRequest GroupParticipantsRequest::from_jids(const Jid& group, std::span<const Jid> jids) {
  std::vector<ParticipantSpec> list;
  list.reserve(jids.size());
  for (const auto& jid : jids) list.push_back(ParticipantSpec{jid, std::nullopt, std::nullopt});
  return GroupParticipantsRequest(group, std::move(list));
}

InfoQuery accept_invite_v4_iq(const InviteV4AcceptRequest& request) {
  std::vector<binary::Node> children;
  children.push_back(binary::NodeBuilder("accept")
                         .attr("code", request.code)
                         .attr_u64("expiration", request.expiration)
                         .attr_jid("admin", request.admin)
                         .build());
  return new_set("w:g2", request.group, binary::NodeContent(std::move(children)));
}

}  // namespace ferrule::ferrobase::iq::groups
