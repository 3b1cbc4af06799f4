// interest_mask.h - the 128-bit set of event kinds a subscriber wants.
#ifndef FERRULE_SRC_EVENTS_INTEREST_MASK_H
#define FERRULE_SRC_EVENTS_INTEREST_MASK_H

#include <cstdint>

namespace ferrule::events {

/// A set of event kind bits 0..127: bits 0 to 63 in `low`, 64 to 127 in
/// `high`. Only bits 0..74 name a kind; the others are carried but unused.
struct InterestMask {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  /// Every bit set: the application's forwarder, which takes every event.
  [[nodiscard]] static constexpr InterestMask all() noexcept { return {~std::uint64_t{0}, ~std::uint64_t{0}}; }
  /// No bit set.
  [[nodiscard]] static constexpr InterestMask none() noexcept { return {}; }

  /// A copy with `bit` (0..127) added; bits above 127 are ignored.
  [[nodiscard]] constexpr InterestMask with(std::uint8_t bit) const noexcept {
    InterestMask out = *this;
    if (bit < 64) {
      out.low |= std::uint64_t{1} << bit;
    } else if (bit < 128) {
      out.high |= std::uint64_t{1} << (bit - 64);
    }
    return out;
  }
  /// Whether `bit` (0..127) is set; bits above 127 are never set.
  [[nodiscard]] constexpr bool has(std::uint8_t bit) const noexcept {
    if (bit < 64) return ((low >> bit) & 1U) != 0;
    if (bit < 128) return ((high >> (bit - 64)) & 1U) != 0;
    return false;
  }

  friend constexpr bool operator==(const InterestMask&, const InterestMask&) = default;
};

}  // namespace ferrule::events

#endif  // FERRULE_SRC_EVENTS_INTEREST_MASK_H
