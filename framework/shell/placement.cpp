#include "framework/shell/placement.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/log/log.h"
#include "framework/shell/toolkit.h"

namespace framework::shell {

namespace {

constexpr float kMaxSize = 16384.f;
constexpr float kMaxPosition = 32768.f;
constexpr float kTolerance = 0.5f;

bool moved(const std::array<float, 2>& stored, float a, float b) {
  return std::fabs(stored[0] - a) > kTolerance || std::fabs(stored[1] - b) > kTolerance;
}

float overlap(float min_a, float max_a, float min_b, float max_b) {
  return std::max(0.f, std::min(max_a, max_b) - std::max(min_a, min_b));
}

// Reads one monitor's full rectangle and appends it; an unreadable monitor is
// left out.
void monitor_rect(std::vector<Rect>& list, const NativeWindow& window, int monitor) {
  if (auto bounds = window.monitor_bounds(monitor)) list.push_back(*bounds);
}

}  // namespace

bool is_valid_size_component(float value) {
  return std::isfinite(value) && value > 0.f && value <= kMaxSize;
}

bool is_valid_position_component(float value) {
  return std::isfinite(value) && std::fabs(value) <= kMaxPosition;
}

bool track_window_placement(WindowPlacement& placement, const ViewportInfo& viewport) {
  const float zoom = viewport.zoom;
  if (viewport.minimized || viewport.fullscreen) return false;

  bool changed = false;
  if (viewport.maximized) {
    if (*viewport.maximized != placement.maximized) {
      placement.maximized = *viewport.maximized;
      changed = true;
    }
    if (*viewport.maximized) return changed;
  }

  const Rect inner = viewport.inner_rect.value_or(viewport.screen_rect);
  const float width = inner.width() * zoom;
  const float height = inner.height() * zoom;
  if (is_valid_size_component(width) && is_valid_size_component(height)) {
    if (!placement.size || moved(*placement.size, width, height)) {
      placement.size = std::array{width, height};
      changed = true;
    }
  }

  const auto& corner_rect = viewport.outer_rect ? viewport.outer_rect : viewport.inner_rect;
  if (!corner_rect) return changed;
  const float x = corner_rect->min.x * zoom;
  const float y = corner_rect->min.y * zoom;
  if (!is_valid_position_component(x) || !is_valid_position_component(y)) return changed;
  if (placement.position && !moved(*placement.position, x, y)) return changed;
  placement.position = std::array{x, y};
  return true;
}

std::optional<Point> rescue_position(const Rect& window, std::span<const Rect> monitors) {
  for (const Rect& monitor : monitors) {
    const float width = overlap(window.min.x, window.max.x, monitor.min.x, monitor.max.x);
    const float height = overlap(window.min.y, window.max.y, monitor.min.y, monitor.max.y);
    if (width * height > 0.f) return std::nullopt;
  }
  if (monitors.empty()) return std::nullopt;
  const Rect& primary = monitors.front();
  const float free_x = std::max(0.f, primary.width() - window.width());
  const float free_y = std::max(0.f, primary.height() - window.height());
  return Point{std::round(primary.min.x + free_x / 2), std::round(primary.min.y + free_y / 2)};
}

void restore_window_placement(Frame& frame) {
  NativeWindow* window = frame.window;
  if (window == nullptr || window->is_minimized()) return;
  const auto outer = window->outer_rect();
  if (!outer) return;

  // The primary monitor comes first (and again among all monitors): its
  // rectangle is where a lost window goes.
  std::vector<Rect> monitors;
  monitor_rect(monitors, *window, window->primary_monitor());
  for (const int monitor : window->monitors()) monitor_rect(monitors, *window, monitor);

  const auto position = rescue_position(*outer, monitors);
  if (!position) return;
  framework::log::warn("loomwork_shell::window",
                       "the restored window was on no connected monitor; moving it to the primary one");
  const float ppp = frame.viewport.pixels_per_point > 0 ? frame.viewport.pixels_per_point : 1.f;
  window->set_outer_position(Point{position->x / ppp, position->y / ppp});
}

}  // namespace framework::shell
