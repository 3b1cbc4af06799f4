// group_metadata_parser.h - the group query and the reader of a <group> or
// <community> element.
//
// The same element arrives in the answer to a group query, a creation, a
// join by invite code and the linked-group answers; every one of them reads
// it with parse_group_metadata. Readers are pure functions over the borrowed
// node: any thread, no logging.
//
//   auto query = build_group_info_iq(group, cached_phash);
//   ... send, receive `reply` ...
//   ORVO_TRY(record, parse_group_response(reply.as_ref()));
//   if (!record) use_cached();  // the server's not-modified answer
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_METADATA_PARSER_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_METADATA_PARSER_H

#include <memory>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/groups/group_metadata.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::iq::groups {

using binary::NodeRef;

/// The "w:g2" get to `group` whose one child is <query request="interactive">,
/// with "phash" when the caller holds the participant list of that hash (so
/// that the server may answer "not modified").
[[nodiscard]] InfoQuery build_group_info_iq(const Jid& group, std::optional<std::string_view> phash);

/// The answer's first <group> child, else its first <community> child, read
/// by parse_group_metadata. Null when it has neither: the not-modified
/// answer, which the caller resolves from its cached record.
[[nodiscard]] GroupResult<std::unique_ptr<GroupMetadata>> parse_group_response(const NodeRef& reply);

/// One <group> or <community> element. The first malformed part fails the
/// whole record; more than kMaxGroupParticipants members fail with
/// "group-info participant count exceeds 19999: {count}" and never keep more
/// than that many.
[[nodiscard]] GroupResult<GroupMetadata> parse_group_metadata(const NodeRef& element);

/// One <participant> of a group element.
[[nodiscard]] GroupResult<GroupParticipant> parse_participant(const NodeRef& element);

/// One <ephemeral>: "expiration" at most 2147483647, "trigger" at most 20,
/// both optional.
[[nodiscard]] GroupResult<EphemeralSetting> parse_ephemeral(const NodeRef& element);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_METADATA_PARSER_H
