// companion_display.h - how the companion names itself in the phone's list
// of linked devices when it asks for a pairing code: a platform character
// and a display text such as "Chrome (Linux)".
#ifndef FERRULE_SRC_PAIR_CODE_COMPANION_DISPLAY_H
#define FERRULE_SRC_PAIR_CODE_COMPANION_DISPLAY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrule::pair_code {

/// No platform kind chosen.
inline constexpr std::uint8_t kNoPlatformKind = 255;

struct CompanionDisplay {
  std::uint8_t platform_kind = 0;
  /// "1".."9" for kinds 0..8, "d", "e", "f" for 9..11.
  std::string platform_id;
  std::string display;
  /// Set when the device's OS name was not recognised and "Linux" was sent
  /// in its place.
  bool os_coerced = false;
};

/// Whether `os` names an operating system the service accepts (Windows, Mac
/// OS, Linux, Android, iOS and their usual spellings, any case).
[[nodiscard]] bool is_recognized_os(std::string_view os);

/// The display for `platform_kind` (kNoPlatformKind: kind 0) and the
/// caller's `display_text`, else the device's `os` name.
[[nodiscard]] CompanionDisplay companion_display(std::uint8_t platform_kind,
                                                 const std::optional<std::string>& display_text, std::string_view os);

/// `text` without leading and trailing white space.
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_COMPANION_DISPLAY_H
