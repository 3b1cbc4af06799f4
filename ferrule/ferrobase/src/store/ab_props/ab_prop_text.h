// ab_prop_text.h - how the value text of an A/B property reads as a flag or
// as a number. Neither allocates.
#ifndef FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROP_TEXT_H
#define FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROP_TEXT_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrule::ferrobase::store::ab_props {

/// True exactly for "1", and for "true" or "enabled" in any mix of ASCII
/// letter case; anything else ("0", "yes", "", " true") is false.
[[nodiscard]] bool flag_from_text(std::string_view text) noexcept;

/// An optional single "+" or "-" followed by one or more digits 0-9 and
/// nothing else, within the signed 64-bit range; none for anything else.
[[nodiscard]] std::optional<std::int64_t> integer_from_text(std::string_view text) noexcept;

}  // namespace ferrule::ferrobase::store::ab_props

#endif  // FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROP_TEXT_H
