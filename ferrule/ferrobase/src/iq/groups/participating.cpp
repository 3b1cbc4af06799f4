#include "ferrule/ferrobase/src/iq/groups/participating.h"

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/groups/group_jid.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::groups {

namespace {

using binary::NodeRef;

bool has_part(const NodeRef& answer, std::string_view container, std::string_view item) {
  return answer.tag.view() == container || answer.child_by_tag(container) != nullptr ||
         answer.child_by_tag(item) != nullptr;
}

}  // namespace

InfoQuery build_participating_iq() {
  auto participating = binary::NodeBuilder("participating").children({}).build();
  return new_get("w:g2", group_server_jid(), std::vector<Node>{std::move(participating)});
}

GroupResult<std::vector<GroupSummary>> parse_participating_response(const NodeRef& answer) {
  const bool has_groups = has_part(answer, "groups", "group");
  const bool has_communities = has_part(answer, "communities", "community");
  std::vector<GroupSummary> out;
  if (has_groups) {
    ORVO_TRY(groups, parse_participating_part(answer, "groups", "group"));
    out = std::move(groups);
  }
  if (has_communities || !has_groups) {
    ORVO_TRY(communities, parse_participating_part(answer, "communities", "community"));
    for (auto& community : communities) {
      community.is_parent = true;
      out.push_back(std::move(community));
    }
  }
  return out;
}

GroupResult<std::string> parse_invite_response(const NodeRef& answer) {
  const auto* invite = answer.child_by_tag("invite");
  if (invite == nullptr) return std::unexpected(GroupStanzaError::text("<invite> child not found"));
  const auto code = invite->attr_text("code");
  if (!code) return std::unexpected(GroupStanzaError::text("missing required attribute code"));
  return std::string(kGroupInviteLinkPrefix) + code->str();
}

}  // namespace ferrule::ferrobase::iq::groups
