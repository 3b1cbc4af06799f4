// geometry.h - the few plain rectangle and point types the shell passes around.
#ifndef FRAMEWORK_SHELL_GEOMETRY_H
#define FRAMEWORK_SHELL_GEOMETRY_H

namespace framework::shell {

/// A point; the unit (logical or physical) is stated where it is used.
struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

/// An axis-aligned rectangle given by its minimum and maximum corners.
struct Rect {
  Point min;
  Point max;
  [[nodiscard]] float width() const { return max.x - min.x; }
  [[nodiscard]] float height() const { return max.y - min.y; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace framework::shell

#endif  // FRAMEWORK_SHELL_GEOMETRY_H
