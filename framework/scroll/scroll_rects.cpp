#include "framework/scroll/scroll_rects.h"

#include <utility>

namespace framework::scroll {

// std::mutex has no poisoned state: a holder that threw released it on
// unwinding, so the list stays usable as the interface expects.
void ScrollRects::push(ScrollRect entry) {
  const std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

std::vector<ScrollRect> ScrollRects::snapshot() const {
  const std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<ScrollRect> ScrollRects::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(entries_, {});
}

void push_rect_request(ScrollRects& list, std::uint8_t kind, AreaRect rect) {
  list.push(ScrollRect{kind, rect});
}

}  // namespace framework::scroll
