// companion_platform.h - which kind of companion platform an operating
// system's name stands for, as the companion reports it when it is linked.
//
//   platform_from_os_name(" Windows 11 ")  -> CompanionPlatform::Windows
//   platform_from_os_name("kiosk")         -> none (no word "ios")
#ifndef FERRULE_SRC_PAIR_COMPANION_PLATFORM_H
#define FERRULE_SRC_PAIR_COMPANION_PLATFORM_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrule::pair {

/// The platform kind of a companion device; the values are its codes.
enum class CompanionPlatform : std::uint8_t { Windows = 0, MacOs = 1, Linux = 2, Android = 3, Ios = 4 };

/// The platform an OS name names, or none when it is not recognised. The
/// name is trimmed (Unicode white space) and its ASCII letters lower-cased;
/// the first matching test decides: "windows"; "mac", "osx" or "darwin";
/// "ipad" or "iphone"; the word "ios"; "android"; "linux", "ubuntu",
/// "debian", "fedora", "chrome os", "chromeos" or "chromium"; the word
/// "arch" or "cros". A word is a run of ASCII letters and digits.
[[nodiscard]] std::optional<CompanionPlatform> platform_from_os_name(std::string_view name);

}  // namespace ferrule::pair

#endif  // FERRULE_SRC_PAIR_COMPANION_PLATFORM_H
