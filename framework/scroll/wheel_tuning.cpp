#include "framework/scroll/wheel_tuning.h"

#include <cmath>

namespace framework::scroll {

bool Modifiers::contains(const Modifiers& wanted) const {
  return (!wanted.alt || alt) && (!wanted.ctrl || ctrl) && (!wanted.shift || shift) &&
         (!wanted.command || command);
}

namespace {

// A modifier set with no keys matches nothing: otherwise every event would
// count as "held" for an option that is switched off.
bool holds(const Modifiers& held, const Modifiers& wanted) {
  return wanted.any() && held.contains(wanted);
}

struct FrameSum {
  float x = 0;
  float y = 0;
  bool any_precise = false;
  Axis axis_class = Axis::None;
};

FrameSum sum_wheel_events(const WheelInput& input) {
  FrameSum sum;
  for (const WheelEvent& event : input.events) {
    const bool horizontal = holds(event.modifiers, input.horizontal_scroll_modifier);
    const bool vertical = holds(event.modifiers, input.vertical_scroll_modifier);
    if (horizontal && !vertical) {
      sum.x += event.x + event.y;
      sum.axis_class = Axis::Horizontal;
    } else if (vertical && !horizontal) {
      sum.y += event.x + event.y;
      sum.axis_class = Axis::Vertical;
    } else {
      sum.x += event.x;
      sum.y += event.y;
      sum.axis_class = Axis::None;
    }
    if (event.unit == WheelUnit::Point) sum.any_precise = true;
  }
  return sum;
}

Axis choose_axis(const FrameSum& sum) {
  return std::fabs(sum.x) > kAxisDominance * std::fabs(sum.y) ? Axis::Horizontal : Axis::Vertical;
}

}  // namespace

void apply_wheel_tuning(WheelTuning& state, WheelInput& input) {
  if (input.line_scroll_speed == kToolkitLineScrollSpeed) input.line_scroll_speed = kLineScrollSpeed;

  const FrameSum sum = sum_wheel_events(input);
  const bool has_input = sum.x != 0 || sum.y != 0;
  const double now = input.time;
  Axis effective = Axis::None;

  const auto lock_to = [&](Axis axis) {
    state.axis_lock = axis;
    state.axis_lock_time = now;
    effective = axis;
  };

  if (sum.axis_class != Axis::None) {
    if (has_input) {
      lock_to(sum.axis_class);
    } else {
      effective = sum.axis_class;
    }
  } else if (state.axis_lock != Axis::None && now - state.axis_lock_time < kAxisLockHold) {
    if (!has_input) {
      effective = state.axis_lock;
    } else if (sum.any_precise) {
      lock_to(state.axis_lock);
    } else {
      lock_to(choose_axis(sum));
    }
  } else if (has_input) {
    lock_to(choose_axis(sum));
  } else {
    state.axis_lock = Axis::None;
    state.axis_lock_time = 0;
    return;
  }

  if (effective == Axis::Vertical) input.delta_x = 0;
  if (effective == Axis::Horizontal) input.delta_y = 0;
}

}  // namespace framework::scroll
