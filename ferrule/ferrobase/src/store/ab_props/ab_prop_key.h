// ab_prop_key.h - the constant description of one A/B property: the code
// under which the service sends it, its name, and the value that applies
// while the service has not sent it.
//
//   const bool on = co_await props.get_bool(keys::kProfilePicPrivacyToken);
#ifndef FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROP_KEY_H
#define FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROP_KEY_H

#include <cstdint>
#include <string_view>

namespace ferrule::ferrobase::store::ab_props {

/// The value of a property the service has not sent: a flag or a number.
struct AbPropDefault {
  enum class Kind : std::uint8_t { Bool, Int };

  Kind kind = Kind::Bool;
  std::int64_t value = 0;  ///< 0 or 1 for a flag

  [[nodiscard]] static constexpr AbPropDefault flag(bool on) noexcept { return {Kind::Bool, on ? 1 : 0}; }
  [[nodiscard]] static constexpr AbPropDefault integer(std::int64_t number) noexcept { return {Kind::Int, number}; }

  /// The flag a boolean read falls back to: the flag itself, false for a number.
  [[nodiscard]] constexpr bool as_flag() const noexcept { return kind == Kind::Bool && value != 0; }
  /// The number an integer read falls back to: the number itself, 0 for a flag.
  [[nodiscard]] constexpr std::int64_t as_integer() const noexcept { return kind == Kind::Int ? value : 0; }

  friend constexpr bool operator==(const AbPropDefault&, const AbPropDefault&) = default;
};

/// One property: its default, its name (to identify it in logs and
/// tables) and its code, the key of the property store.
struct AbPropKey {
  AbPropDefault fallback;
  std::string_view name;
  std::uint32_t code = 0;
};

}  // namespace ferrule::ferrobase::store::ab_props

#endif  // FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROP_KEY_H
