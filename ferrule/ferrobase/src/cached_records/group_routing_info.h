// group_routing_info.h - what the client keeps of a group to address its
// messages: the participants, how the group addresses them, and the LID of
// each participant mapped to the same participant's phone-number JID.
#ifndef FERRULE_FERROBASE_SRC_CACHED_RECORDS_GROUP_ROUTING_INFO_H
#define FERRULE_FERROBASE_SRC_CACHED_RECORDS_GROUP_ROUTING_INFO_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/cached_records/record_json_error.h"

namespace ferrule::ferrobase::cached_records {

/// How a group addresses its participants.
enum class AddressingMode : std::uint8_t {
  Pn = 0,
  Lid = 1,
};

/// "pn" or "lid".
[[nodiscard]] std::string_view to_text(AddressingMode mode) noexcept;
/// Exactly "pn" or "lid" (case-sensitive); anything else fails with
/// "unknown AddressingMode: <text>".
[[nodiscard]] std::expected<AddressingMode, RecordJsonError> parse_addressing_mode(std::string_view text);

/// A group's routing record.
struct GroupRoutingInfo {
  std::vector<ferrule::ferrobase::binary::Jid> participants;
  /// (participant's LID text, the same participant's phone-number JID), in
  /// the order they were recorded.
  std::vector<std::pair<std::string, ferrule::ferrobase::binary::Jid>> lid_to_pn_map;
  AddressingMode addressing_mode = AddressingMode::Pn;
  std::optional<bool> is_community_announce;

  friend bool operator==(const GroupRoutingInfo&, const GroupRoutingInfo&) = default;
};

}  // namespace ferrule::ferrobase::cached_records

#endif  // FERRULE_FERROBASE_SRC_CACHED_RECORDS_GROUP_ROUTING_INFO_H
