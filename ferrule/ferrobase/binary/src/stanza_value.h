// stanza_value.h - small tests on attribute values and child nodes used by
// the call and message stanza parsers.
#ifndef FERRULE_FERROBASE_BINARY_SRC_STANZA_VALUE_H
#define FERRULE_FERROBASE_BINARY_SRC_STANZA_VALUE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::binary::stanza_value {

/// The text is exactly "1".
[[nodiscard]] inline bool is_one(std::string_view text) noexcept { return text == "1"; }
/// The text is exactly "video".
[[nodiscard]] inline bool is_video(std::string_view text) noexcept { return text == "video"; }
/// The text is exactly "group".
[[nodiscard]] inline bool is_group(std::string_view text) noexcept { return text == "group"; }
/// The attribute "av-upgradable" is present and reads as "1".
[[nodiscard]] bool upgradable_to_video(std::span<const AttrRef> attrs);
/// The "device_orientation" attribute as an unsigned 8-bit decimal number.
[[nodiscard]] std::optional<std::uint8_t> device_orientation(std::span<const AttrRef> attrs);
/// device_orientation() of the first child tagged "video" of a child list.
[[nodiscard]] std::optional<std::uint8_t> video_orientation(const std::optional<NodeContentRef>& content);

}  // namespace ferrule::ferrobase::binary::stanza_value

#endif  // FERRULE_FERROBASE_BINARY_SRC_STANZA_VALUE_H
