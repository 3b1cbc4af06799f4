#include "ferrule/ferrobase/src/iq/groups/group_requests.h"

namespace ferrule::ferrobase::iq::groups {

GroupParticipantsRequest GroupParticipantsRequest::from_jids(const Jid& group, std::span<const Jid> jids) {
  std::vector<ParticipantSpec> list;
  list.reserve(jids.size());
  for (const auto& jid : jids) list.push_back(ParticipantSpec{jid, std::nullopt, std::nullopt});
  return GroupParticipantsRequest(group, std::move(list));
}

}  // namespace ferrule::ferrobase::iq::groups
