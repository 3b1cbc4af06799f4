// call_action.h - the small decisions the call handler takes on a parsed
// call stanza: which child is the call action, what the peer's capability
// element says, and whether a call's media is video.
#ifndef FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_ACTION_H
#define FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_ACTION_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/voip_control/call_state.h"
#include "ferrule/ferrobase/src/voip_control/control_registry.h"

namespace ferrule::ferrobase::voip_control::call {

/// Whether a call's media is video, as read from its snapshot.
enum class MediaKind : std::uint8_t {
  NotVideo = 0,  ///< a media text other than "video"
  Video = 1,     ///< exactly "video"
  Unknown = 2,   ///< no snapshot, or no media text
};

/// The first child, in document order, whose tag is a call action tag;
/// null for absent or empty children. Borrowed from `children`.
[[nodiscard]] const binary::Node* first_action_child(const std::vector<binary::Node>* children) noexcept;

/// The flag of an action's "capability" child (null when it has none):
/// Absent without one; Set when "ver" is a non-zero unsigned 32-bit decimal
/// and the bytes content is 01, n >= 4, at least n further bytes, and bit
/// 0x80 of the sixth byte is set; Clear in every other case.
[[nodiscard]] CapabilityFlag capability_flag(const binary::Node* capability) noexcept;

/// The media kind of a call snapshot (consumed).
[[nodiscard]] MediaKind media_is_video(std::optional<CallSnapshot> snapshot) noexcept;

/// `text` as an unsigned 32-bit decimal: one optional leading "+", then
/// digits only; none for an empty text, a lone sign, any other character or
/// a value above 4294967295.
[[nodiscard]] std::optional<std::uint32_t> parse_u32_text(std::string_view text) noexcept;

/// The attribute `key` of `node` as text; none when absent.
[[nodiscard]] std::optional<std::string> text_attr(const binary::Node& node, std::string_view key);

}  // namespace ferrule::ferrobase::voip_control::call

#endif  // FERRULE_FERROBASE_SRC_VOIP_CONTROL_CALL_ACTION_H
