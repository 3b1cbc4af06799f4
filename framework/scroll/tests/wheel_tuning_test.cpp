#include "framework/scroll/wheel_tuning.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace framework::scroll {
namespace {

// One frame whose scroll delta is the plain sum of its point events.
WheelInput frame_at(double time, std::vector<WheelEvent> events) {
  WheelInput input;
  input.time = time;
  input.line_scroll_speed = kLineScrollSpeed;
  for (const auto& event : events) {
    input.delta_x += event.x;
    input.delta_y += event.y;
  }
  input.events = std::move(events);
  return input;
}

WheelEvent points(float x, float y) { return WheelEvent{x, y, WheelUnit::Point, {}}; }
WheelEvent lines(float x, float y, Modifiers modifiers = {}) {
  return WheelEvent{x, y, WheelUnit::Line, modifiers};
}

TEST(WheelTuning, RaisesOnlyTheToolkitsDefaultLineSpeed) {
  WheelTuning state;
  WheelInput input;
  ASSERT_EQ(input.line_scroll_speed, 40);
  apply_wheel_tuning(state, input);
  EXPECT_EQ(input.line_scroll_speed, 120);

  WheelInput changed;
  changed.line_scroll_speed = 60;
  apply_wheel_tuning(state, changed);
  EXPECT_EQ(changed.line_scroll_speed, 60);
}

TEST(WheelTuning, MostlyVerticalPointInputStaysVertical) {
  WheelTuning state;
  auto first = frame_at(10.0, {points(2, 10)});
  apply_wheel_tuning(state, first);
  EXPECT_EQ(state.axis_lock, Axis::Vertical);
  EXPECT_EQ(first.delta_x, 0);
  EXPECT_EQ(first.delta_y, 10);

  auto second = frame_at(10.05, {points(3, 9)});
  apply_wheel_tuning(state, second);
  EXPECT_EQ(state.axis_lock, Axis::Vertical);
  EXPECT_EQ(state.axis_lock_time, 10.05) << "precise input refreshes the lock";
  EXPECT_EQ(second.delta_x, 0);
  EXPECT_EQ(second.delta_y, 9);
}

TEST(WheelTuning, HorizontalNeedsToDominateBy1Point2) {
  struct Case {
    float x, y;
    Axis axis;
  };
  for (const Case c : {Case{13, 10, Axis::Horizontal}, Case{12, 10, Axis::Vertical},
                       Case{-13, 10, Axis::Horizontal}, Case{0, -1, Axis::Vertical}}) {
    WheelTuning state;
    auto input = frame_at(1.0, {points(c.x, c.y)});
    apply_wheel_tuning(state, input);
    EXPECT_EQ(state.axis_lock, c.axis) << c.x << "," << c.y;
    if (c.axis == Axis::Horizontal) {
      EXPECT_EQ(input.delta_y, 0);
      EXPECT_EQ(input.delta_x, c.x);
    } else {
      EXPECT_EQ(input.delta_x, 0);
      EXPECT_EQ(input.delta_y, c.y);
    }
  }
}

TEST(WheelTuning, LockOutlivesTheInputFor150Milliseconds) {
  WheelTuning state;
  auto input = frame_at(5.0, {points(1, 10)});
  apply_wheel_tuning(state, input);
  ASSERT_EQ(state.axis_lock, Axis::Vertical);

  // The toolkit's remaining smooth scrolling, without new events.
  WheelInput coast = frame_at(5.1, {});
  coast.delta_x = 4;
  coast.delta_y = 6;
  apply_wheel_tuning(state, coast);
  EXPECT_EQ(coast.delta_x, 0) << "still locked 100 ms after the input";
  EXPECT_EQ(state.axis_lock, Axis::Vertical);
  EXPECT_EQ(state.axis_lock_time, 5.0) << "a frame without input does not refresh the lock";

  WheelInput later = frame_at(5.15, {});
  later.delta_x = 4;
  apply_wheel_tuning(state, later);
  EXPECT_EQ(state.axis_lock, Axis::None);
  EXPECT_EQ(state.axis_lock_time, 0);
  EXPECT_EQ(later.delta_x, 4) << "no lock applies once it is cleared";
}

TEST(WheelTuning, LineInputWithinTheHoldChoosesAgain) {
  WheelTuning state;
  auto first = frame_at(1.0, {points(0, 5)});
  apply_wheel_tuning(state, first);
  ASSERT_EQ(state.axis_lock, Axis::Vertical);
  auto second = frame_at(1.05, {lines(3, 1)});
  apply_wheel_tuning(state, second);
  EXPECT_EQ(state.axis_lock, Axis::Horizontal);
  EXPECT_EQ(second.delta_y, 0);
}

TEST(WheelTuning, HorizontalModifierTurnsAVerticalWheelSideways) {
  WheelTuning state;
  WheelInput input = frame_at(2.0, {lines(0, -1, Modifiers{.shift = true})});
  apply_wheel_tuning(state, input);
  EXPECT_EQ(state.axis_lock, Axis::Horizontal);
  EXPECT_EQ(input.delta_y, 0);

  // Both modifiers held: the event counts as it is and the choice is made on amounts.
  WheelTuning other;
  WheelInput both = frame_at(2.0, {lines(0, -1, Modifiers{.alt = true, .shift = true})});
  apply_wheel_tuning(other, both);
  EXPECT_EQ(other.axis_lock, Axis::Vertical);
}

TEST(WheelTuning, VerticalModifierCountsBothAmountsVertically) {
  WheelTuning state;
  WheelInput input = frame_at(3.0, {lines(5, 0, Modifiers{.alt = true})});
  apply_wheel_tuning(state, input);
  EXPECT_EQ(state.axis_lock, Axis::Vertical);
  EXPECT_EQ(input.delta_x, 0);
}

}  // namespace
}  // namespace framework::scroll
