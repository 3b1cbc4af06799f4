#include "ferrule/ferrobase/src/crypto/inline_bytes.h"

#include <algorithm>

namespace ferrule::ferrobase::crypto {

void InlineBytes128::extend(std::span<const std::uint8_t> bytes) {
  if (on_heap_) {
    heap_.insert(heap_.end(), bytes.begin(), bytes.end());
    return;
  }
  const std::size_t total = inline_size_ + bytes.size();
  if (total <= kInlineCapacity) {
    std::copy(bytes.begin(), bytes.end(), inline_.begin() + static_cast<std::ptrdiff_t>(inline_size_));
    inline_size_ = total;
    return;
  }
  heap_.reserve(total + kInlineCapacity);
  heap_.insert(heap_.end(), inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(inline_size_));
  heap_.insert(heap_.end(), bytes.begin(), bytes.end());
  inline_size_ = 0;
  on_heap_ = true;
}

std::span<const std::uint8_t> InlineBytes128::view() const noexcept {
  if (on_heap_) return heap_;
  return std::span(inline_).first(inline_size_);
}

}  // namespace ferrule::ferrobase::crypto
