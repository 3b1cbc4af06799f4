#include "ferrule/ferrobase/src/iq/groups/create_result.h"

#include "ferrule/ferrobase/src/iq/groups/group_metadata_parser.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::groups {

GroupResult<GroupMetadata> parse_create_result(const GroupCreateOptions& options, const binary::NodeRef& reply) {
  const auto* element = reply.child_by_tag("group");
  if (element == nullptr) element = reply.child_by_tag("community");
  if (element == nullptr) return std::unexpected(GroupStanzaError::text("missing group or community create result"));
  ORVO_TRY(metadata, parse_group_metadata(*element));
  if (!metadata.linked_parent && !options.linked_parent && options.is_parent) {
    metadata.is_parent = true;
    metadata.closed = metadata.closed || options.closed;
    metadata.allow_non_admin_sub_group_creation =
        metadata.allow_non_admin_sub_group_creation || options.allow_non_admin_sub_group_creation;
  }
  metadata.hidden_group = metadata.hidden_group || options.hidden_group;
  return metadata;
}

}  // namespace ferrule::ferrobase::iq::groups
