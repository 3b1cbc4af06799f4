// desktop.h - small probes of the desktop environment.
#ifndef FRAMEWORK_DESKTOP_DESKTOP_H
#define FRAMEWORK_DESKTOP_DESKTOP_H

#include <string>
#include <string_view>

namespace framework::desktop {

/// The application id of the program's windows: FLATPAK_ID when it is set,
/// valid UTF-8 and not empty; otherwise `fallback`.
[[nodiscard]] std::string app_id(std::string_view fallback);

/// True when one of the ":"-separated entries of XDG_CURRENT_DESKTOP, trimmed,
/// is "gnome" in any ASCII case.
[[nodiscard]] bool is_gnome();

}  // namespace framework::desktop

#endif  // FRAMEWORK_DESKTOP_DESKTOP_H
