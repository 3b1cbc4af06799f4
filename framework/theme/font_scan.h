// font_scan.h - reading the system fonts ahead of the window, and the font
// rendering options the theme applies to every font set.
//
// Features:
//  [x] the "font-scan" thread: scans the system fonts once so the window
//      finds them ready; sets the rendering options when nobody did
//  [x] the process-wide rendering options (four on/off flags)
//  [ ] building the interface font definitions (arrives with the font module)
#ifndef FRAMEWORK_THEME_FONT_SCAN_H
#define FRAMEWORK_THEME_FONT_SCAN_H

#include <array>
#include <optional>

namespace framework::theme {

/// The desktop's four font flags; empty until first set.
using FontFlags = std::array<bool, 4>;

/// Sets the options unless they are already set; returns whether it did.
bool set_font_flags_if_empty(FontFlags flags);
/// The options, or nothing while none were set.
[[nodiscard]] std::optional<FontFlags> font_flags();

/// Starts the thread "font-scan". `use_inter` is the `font` setting (the
/// built-in Inter font rather than the system font). A failure to start the
/// thread is logged ("fonts are read when the window opens: " + error,
/// target "orvo::theme"); the caller goes on.
void read_fonts_thread(bool use_inter);

/// The scan itself; the number of fonts found.
std::size_t scan_system_fonts();
/// The body of the "font-scan" thread: scans, then sets all four rendering
/// options on unless someone set them already.
void run_font_scan(bool use_inter);

}  // namespace framework::theme

#endif  // FRAMEWORK_THEME_FONT_SCAN_H
