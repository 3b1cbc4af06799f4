// participant_result.h - the per-member results of a participant change
// (add, remove, promote, demote).
//
// A member the server refused is no failure: its result carries the
// server's error code in `error`. Only an answer that cannot be read fails.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_PARTICIPANT_RESULT_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_PARTICIPANT_RESULT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"

namespace ferrule::ferrobase::iq::groups {

/// An invitation the server offers for a member it did not add directly.
struct AddRequest {
  std::string code;
  std::uint64_t expiration = 0;

  friend bool operator==(const AddRequest&, const AddRequest&) = default;
};

/// What happened to one member.
struct ParticipantChangeResult {
  binary::Jid jid;
  /// "type" as it came.
  std::optional<std::string> type;
  /// The server's error for this member, as it came.
  std::optional<std::string> error;
  std::optional<binary::Jid> phone_number;
  std::optional<std::string> username;
  std::optional<AddRequest> add_request;

  friend bool operator==(const ParticipantChangeResult&, const ParticipantChangeResult&) = default;
};

/// One <participant> of a change answer.
[[nodiscard]] GroupResult<ParticipantChangeResult> parse_participant_result(const binary::NodeRef& element);

/// The results of `children` tagged `item`, in order; the first failure
/// ends the walk. No matching child gives an empty list.
[[nodiscard]] GroupResult<std::vector<ParticipantChangeResult>> collect_participant_results(
    const std::vector<binary::NodeRef>& children, std::string_view item);

/// The results under the answer's first <add>, <remove>, <promote> or
/// <demote>; without it "<add> child not found" (and so on).
[[nodiscard]] GroupResult<std::vector<ParticipantChangeResult>> parse_add_response(const binary::NodeRef& answer);
[[nodiscard]] GroupResult<std::vector<ParticipantChangeResult>> parse_remove_response(const binary::NodeRef& answer);
[[nodiscard]] GroupResult<std::vector<ParticipantChangeResult>> parse_promote_response(const binary::NodeRef& answer);
[[nodiscard]] GroupResult<std::vector<ParticipantChangeResult>> parse_demote_response(const binary::NodeRef& answer);

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_PARTICIPANT_RESULT_H
