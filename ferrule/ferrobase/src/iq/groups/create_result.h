// create_result.h - the options of a new group or community, and the
// reader of the group server's answer to its creation.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_CREATE_RESULT_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_CREATE_RESULT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/groups/admin_requests.h"
#include "ferrule/ferrobase/src/iq/groups/group_metadata.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"

namespace ferrule::ferrobase::iq::groups {

/// What a creation asks for.
struct GroupCreateOptions {
  std::string subject;
  std::vector<ParticipantToAdd> participants;
  std::optional<std::string> description;
  std::optional<std::uint32_t> ephemeral_expiration;
  /// The community the new group is linked to; wins over `is_parent`.
  std::optional<Jid> linked_parent;
  /// The new group is a community.
  bool is_parent = false;
  /// Community only: joining needs approval by default.
  bool closed = false;
  /// Community only: members who are not admins may create groups in it.
  bool allow_non_admin_sub_group_creation = false;
  /// Community only: create its general chat with it.
  bool create_general_chat = false;
  bool hidden_group = false;
  std::optional<MemberLinkMode> member_link_mode;
  std::optional<MemberAddMode> member_add_mode;
  std::optional<bool> membership_approval_mode;
};

/// The answer's first <group>, else its first <community>, read as a group
/// record ("missing group or community create result" without either), then
/// completed from `options`: a community asked for (no linked parent on
/// either side) is marked as a parent and keeps the requested `closed` and
/// sub-group flags unless the answer set them; `hidden_group` is kept when
/// either side set it. Nothing else is copied from the options.
[[nodiscard]] GroupResult<GroupMetadata> parse_create_result(const GroupCreateOptions& options,
                                                             const binary::NodeRef& reply);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_CREATE_RESULT_H
