// scroll_rects.h - where the long scrolling lists of a frame lie on screen.
//
// While a frame is drawn, the chat list, the chat rail and the open chat's
// message list report their visible scroll area into one list held by the
// application state. The list is guarded by a mutex (taken only to append
// and to read), so a view may report from any thread.
#ifndef FRAMEWORK_SCROLL_SCROLL_RECTS_H
#define FRAMEWORK_SCROLL_SCROLL_RECTS_H

#include <cstdint>
#include <mutex>
#include <vector>

namespace framework::scroll {

/// Kind codes of a scroll area.
inline constexpr std::uint8_t kChatListArea = 0;     ///< chat list pane, narrow chat rail
inline constexpr std::uint8_t kMessageListArea = 1;  ///< the open chat's message list

/// A rectangle in interface points: minimum and maximum corners.
struct AreaRect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
  friend bool operator==(const AreaRect&, const AreaRect&) = default;
};

/// One reported scroll area.
struct ScrollRect {
  std::uint8_t kind = kChatListArea;
  AreaRect rect;
  friend bool operator==(const ScrollRect&, const ScrollRect&) = default;
};

/// The frame's list of scroll areas, in push order.
class ScrollRects {
 public:
  /// Appends one entry under the lock.
  void push(ScrollRect entry);
  /// A copy of the entries, in push order.
  [[nodiscard]] std::vector<ScrollRect> snapshot() const;
  /// Takes the entries out, leaving the list empty.
  [[nodiscard]] std::vector<ScrollRect> take();

 private:
  mutable std::mutex mutex_;
  std::vector<ScrollRect> entries_;
};

/// Appends (kind, rect) to `list`. Called by a view right after it has shown
/// its scroll area.
void push_rect_request(ScrollRects& list, std::uint8_t kind, AreaRect rect);

}  // namespace framework::scroll

#endif  // FRAMEWORK_SCROLL_SCROLL_RECTS_H
