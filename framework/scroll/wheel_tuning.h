// wheel_tuning.h - how mouse-wheel and touchpad input turns into scrolling.
//
// One wheel notch scrolls 120 points instead of the toolkit's 40, and
// scrolling keeps to one axis at a time so that mostly vertical input does
// not drift sideways. Each window owns one WheelTuning and applies it once
// per frame, before its content is laid out.
#ifndef FRAMEWORK_SCROLL_WHEEL_TUNING_H
#define FRAMEWORK_SCROLL_WHEEL_TUNING_H

#include <cstdint>
#include <vector>

namespace framework::scroll {

/// The unit of a wheel event's amounts.
enum class WheelUnit : std::uint8_t { Point, Line, Page };

/// Keyboard modifiers held with an input event.
struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool command = false;
  /// True when every key of `wanted` is held here.
  [[nodiscard]] bool contains(const Modifiers& wanted) const;
  [[nodiscard]] bool any() const { return alt || ctrl || shift || command; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

/// One mouse-wheel event of a frame.
struct WheelEvent {
  float x = 0;  ///< horizontal amount
  float y = 0;  ///< vertical amount
  WheelUnit unit = WheelUnit::Line;
  Modifiers modifiers;
};

/// Scroll axis.
enum class Axis : std::uint8_t { None, Horizontal, Vertical };

/// A frame's wheel input and the toolkit's scroll options, as the toolkit
/// hands them to the window before the frame is laid out.
struct WheelInput {
  std::vector<WheelEvent> events;  ///< this frame's wheel events, in order
  double time = 0;                 ///< input time in seconds
  float line_scroll_speed = 40;    ///< points per wheel line (toolkit option)
  Modifiers horizontal_scroll_modifier{.alt = false, .ctrl = false, .shift = true, .command = false};
  Modifiers vertical_scroll_modifier{.alt = true, .ctrl = false, .shift = false, .command = false};
  float delta_x = 0;  ///< the frame's scroll delta in points
  float delta_y = 0;
};

/// A window's axis-lock state.
struct WheelTuning {
  Axis axis_lock = Axis::None;
  double axis_lock_time = 0;  ///< input time the lock was last set or refreshed
};

inline constexpr float kToolkitLineScrollSpeed = 40;
inline constexpr float kLineScrollSpeed = 120;
inline constexpr float kAxisDominance = 1.2f;
inline constexpr double kAxisLockHold = 0.15;

/// Applies the tuning to one frame's input: raises the line scroll speed and
/// keeps the scroll delta on the locked axis.
void apply_wheel_tuning(WheelTuning& state, WheelInput& input);

}  // namespace framework::scroll

#endif  // FRAMEWORK_SCROLL_WHEEL_TUNING_H
