#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"

namespace ferrule::ferrobase::cached_records {

std::string_view to_text(AddressingMode mode) noexcept { return mode == AddressingMode::Lid ? "lid" : "pn"; }

std::expected<AddressingMode, RecordJsonError> parse_addressing_mode(std::string_view text) {
  if (text == "pn") return AddressingMode::Pn;
  if (text == "lid") return AddressingMode::Lid;
  return std::unexpected(RecordJsonError(RecordJsonError::Kind::Value, "unknown AddressingMode: " + std::string(text)));
}

}  // namespace ferrule::ferrobase::cached_records
