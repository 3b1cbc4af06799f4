// placement.h - remembering and restoring where a window was.
//
// Tracking runs every frame and updates a WindowPlacement from the window's
// viewport; restoring runs on a window's first frame and moves a window that
// lies on no connected monitor onto the primary one.
#ifndef FRAMEWORK_SHELL_PLACEMENT_H
#define FRAMEWORK_SHELL_PLACEMENT_H

#include <array>
#include <optional>
#include <span>

#include "framework/shell/geometry.h"

namespace framework::shell {

struct Frame;
struct ViewportInfo;

/// A window's remembered size, position and maximized state, in the windowing
/// layer's logical units. Kept in the settings keys window_width,
/// window_height, window_x, window_y and window_maximized.
struct WindowPlacement {
  std::optional<std::array<float, 2>> size;      ///< inner width, height
  std::optional<std::array<float, 2>> position;  ///< outer top-left corner
  bool maximized = false;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

/// A size component is usable when finite, above 0 and at most 16384.
[[nodiscard]] bool is_valid_size_component(float value);
/// A position component is usable when finite with |value| <= 32768.
[[nodiscard]] bool is_valid_position_component(float value);

/// Updates `placement` from one frame's viewport; true when it changed.
/// A minimized or full-screen window changes nothing; a maximized one only
/// records `maximized`; moves of 0.5 units or less are not recorded.
[[nodiscard]] bool track_window_placement(WindowPlacement& placement, const ViewportInfo& viewport);

/// Where to move a window (outer rectangle, physical pixels) that overlaps
/// none of `monitors` (full rectangles, primary first): centred on the first
/// monitor, at its top/left edge when larger than it. Nothing when some
/// monitor overlaps the window by a positive area, or the list is empty.
[[nodiscard]] std::optional<Point> rescue_position(const Rect& window, std::span<const Rect> monitors);

/// On a window's first frame: moves a window that lies on no connected
/// monitor to the centre of the primary monitor, with one warning in the log.
/// Does nothing without a native window or when the window is minimized.
void restore_window_placement(Frame& frame);

}  // namespace framework::shell

#endif  // FRAMEWORK_SHELL_PLACEMENT_H
