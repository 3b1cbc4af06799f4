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

/// The operating systems a companion can name.
enum class CompanionOs : std::uint8_t { Windows = 0, MacOs = 1, Linux = 2, Android = 3, Ios = 4 };

/// "Windows", "Mac OS", "Linux", "Android", "iOS".
[[nodiscard]] std::string_view os_display_name(CompanionOs os) noexcept;

/// Classifies an OS text: trimmed (none when blank) and lower-cased, the
/// first rule that holds decides: contains "windows"; contains "mac", "osx"
/// or "darwin"; contains "ipad" or "iphone" or has the word "ios"; contains
/// "android"; contains "linux", "ubuntu", "debian", "fedora", "chrome os",
/// "chromeos" or "chromium", or has the word "arch" or "cros". Words are the
/// runs of ASCII letters and digits. None for anything else.
[[nodiscard]] std::optional<CompanionOs> platform_from_os_name(std::string_view os);

/// Whether `os` names an operating system the service accepts
/// (platform_from_os_name recognises it).
[[nodiscard]] bool is_recognized_os(std::string_view os);

/// The display for `platform_kind` and the caller's `display_text`
/// (trimmed), else the device's `os` name. Without a kind
/// (kNoPlatformKind) the kind is that of `platform_type` (the pairing
/// properties' platform type; kind 0 when that is unknown too).
[[nodiscard]] CompanionDisplay companion_display(std::uint8_t platform_kind,
                                                 const std::optional<std::string>& display_text,
                                                 std::string_view os,
                                                 std::optional<std::int32_t> platform_type = std::nullopt);

/// The companion kind of a device-properties platform type (-1 to 30); a
/// value outside that range counts as kind 8.
[[nodiscard]] std::uint8_t kind_for_platform_type(std::int32_t platform_type) noexcept;

/// The name built from the OS text alone: "{word} ({OS})" for kinds up to
/// 8 (the kind's browser word), "Android ({OS})" above, the OS being the
/// display name of platform_from_os_name (Linux when not recognised).
[[nodiscard]] std::string fallback_display_name(std::uint8_t kind, std::string_view os);

/// The kind and name a companion announces when it links.
struct DeviceDisplayName {
  std::uint8_t kind = 0;
  std::string name;
  friend bool operator==(const DeviceDisplayName&, const DeviceDisplayName&) = default;
};

/// The kind is `kind_override` unless it is kNoPlatformKind, else the kind
/// of `platform_type`. With a custom name that is not blank after trimming
/// (Unicode white space): "{word} ({name})" for kinds up to 8, "Android
/// ({name})" above; otherwise fallback_display_name. Pure; never fails.
[[nodiscard]] DeviceDisplayName device_display_name(std::uint8_t kind_override,
                                                    const std::optional<std::string>& custom_name,
                                                    std::int32_t platform_type, std::string_view os);

/// `text` without leading and trailing white space (ASCII and the Unicode
/// space characters, in UTF-8).
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_COMPANION_DISPLAY_H
