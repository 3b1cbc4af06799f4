// group_fields.h - the readers of the small settings children of a <group>
// or <community> element. Each produces one field with its default; only the
// ones returning a GroupResult can fail the parse.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_FIELDS_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_FIELDS_H

#include <cstdint>
#include <optional>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/groups/group_metadata.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"

namespace ferrule::ferrobase::iq::groups::fields {

using binary::NodeRef;

/// The value of a closed mode set from `child`'s text content (bytes read as
/// UTF-8); none for no child, no text or an unlisted text.
template <typename Mode>
[[nodiscard]] std::optional<Mode> read_mode(const NodeRef* child);

/// <membership_approval_mode><group_join state="on"/>: true exactly for "on".
[[nodiscard]] bool read_membership_approval(const NodeRef& group);
/// <description>: body of its first <body>, "id", "participant",
/// "participant_pn" (none when not a JID), "participant_username", "t" (none
/// when malformed).
[[nodiscard]] GroupDescription read_description(const NodeRef& description);
/// <parent default_membership_approval_mode="request_required">: closed.
[[nodiscard]] bool read_parent_closed(const NodeRef& parent);
/// <linked_parent jid>: none when "jid" is absent or no JID.
[[nodiscard]] std::optional<binary::Jid> read_linked_parent(const NodeRef& linked_parent);
/// <growth_locked type expiration>: "type" empty when absent, "expiration" 0
/// when absent or malformed.
[[nodiscard]] GrowthLock read_growth_lock(const NodeRef& growth_locked);
/// <appeal_status type>: "type" required and one of the listed texts.
[[nodiscard]] GroupResult<GroupAppealStatus> read_appeal_status(const NodeRef& appeal_status);
/// <appeal_update_time value>: "value" required, a strict decimal.
[[nodiscard]] GroupResult<std::uint64_t> read_appeal_update_time(const NodeRef& appeal_update_time);
/// <evolution_version value>: "value" required, at most 100.
[[nodiscard]] GroupResult<std::uint32_t> read_evolution_version(const NodeRef& evolution_version);
/// <limit_sharing_enabled trigger>: "trigger" optional, at most 20.
[[nodiscard]] GroupResult<std::optional<std::uint32_t>> read_limit_sharing_trigger(const NodeRef& limit_sharing);
/// <suspended can_auto_file>: a boolean form or absent (false); any other
/// text fails with the attribute reader's collected errors.
[[nodiscard]] GroupResult<bool> read_can_auto_file(const NodeRef& suspended);

}  // namespace ferrule::ferrobase::iq::groups::fields

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_FIELDS_H
