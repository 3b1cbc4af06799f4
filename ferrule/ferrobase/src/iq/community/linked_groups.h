// linked_groups.h - the requests of a community about its linked groups:
// linking groups to it, looking one up, joining one. All in "w:g2",
// addressed to the community; the builders never fail.
#ifndef FERRULE_FERROBASE_SRC_IQ_COMMUNITY_LINKED_GROUPS_H
#define FERRULE_FERROBASE_SRC_IQ_COMMUNITY_LINKED_GROUPS_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/groups/group_metadata.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"
#include "ferrule/ferrobase/src/iq/groups/join_response.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq::community {

using binary::Jid;
using binary::NodeRef;
using groups::GroupResult;

/// One group to link to a community.
struct GroupToLink {
  Jid group;
  /// Linked as a hidden group.
  bool hidden = false;
};

/// The outcome of linking one group: a failure for that group arrives as
/// the server's error code, not as a failure of the request.
struct LinkedGroupResult {
  Jid group;
  std::optional<std::uint32_t> error;

  friend bool operator==(const LinkedGroupResult&, const LinkedGroupResult&) = default;
};

/// A set: <links><link link_type="sub_group"> with one <group jid> per entry
/// (a hidden one holding <hidden_group/>).
[[nodiscard]] InfoQuery build_link_groups_iq(const Jid& community, std::span<const GroupToLink> groups);

/// The <group> entries of the answer's <links><link>, in order. Fails with
/// "<links> child not found", "<link> child not found", "missing required
/// attribute jid" or the JID parse error.
[[nodiscard]] GroupResult<std::vector<LinkedGroupResult>> parse_link_groups_response(const NodeRef& answer);

/// A get: <query_linked type="sub_group" jid=subgroup/>.
[[nodiscard]] InfoQuery build_query_linked_iq(const Jid& community, const Jid& subgroup);

/// The group record of the answer's <linked_group><group>. Fails with
/// "<linked_group> child not found", "<group> child not found" or the group
/// reader's failure.
[[nodiscard]] GroupResult<groups::GroupMetadata> parse_query_linked_response(const NodeRef& answer);

/// A set: <join_linked_group jid=subgroup/>.
[[nodiscard]] InfoQuery build_join_linked_group_iq(const Jid& community, const Jid& subgroup);

/// An empty answer: `subgroup` was joined. An answer of exactly one
/// <linked_group> holding exactly one <group id>: that group was joined.
/// Anything else is read as a join answer (groups::parse_join_response).
[[nodiscard]] GroupResult<groups::JoinResponse> parse_join_linked_group_response(const Jid& subgroup,
                                                                                 const NodeRef& answer);

}  // namespace ferrule::ferrobase::iq::community

#endif  // FERRULE_FERROBASE_SRC_IQ_COMMUNITY_LINKED_GROUPS_H
