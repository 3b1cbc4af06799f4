#include "ferrule/ferrobase/binary/src/compact_text.h"

#include <cstring>
#include <new>
#include <utility>

namespace ferrule::ferrobase::binary {

CompactText::CompactText(std::string_view text) {
  if (text.size() <= kInlineCapacity) {
    kind_ = Kind::Inline;
    len_ = static_cast<std::uint8_t>(text.size());
    if (!text.empty()) std::memcpy(inline_, text.data(), text.size());
    return;
  }
  kind_ = Kind::Heap;
  len_ = 0;
  new (&heap_) std::string(text);
}

CompactText::CompactText(std::string&& text) {
  if (text.size() <= kInlineCapacity) {
    kind_ = Kind::Inline;
    len_ = static_cast<std::uint8_t>(text.size());
    if (!text.empty()) std::memcpy(inline_, text.data(), text.size());
    std::string().swap(text);
    return;
  }
  kind_ = Kind::Heap;
  len_ = 0;
  new (&heap_) std::string(std::move(text));
}

CompactText CompactText::from_static(std::string_view text) noexcept {
  CompactText out;
  out.kind_ = Kind::Static;
  out.static_ = StaticRef{text.data(), text.size()};
  return out;
}

CompactText& CompactText::operator=(const CompactText& other) {
  if (this == &other) return *this;
  if (kind_ == Kind::Heap && other.kind_ == Kind::Heap) {
    heap_ = other.heap_;
    return *this;
  }
  destroy();
  new (this) CompactText(other);
  return *this;
}

}  // namespace ferrule::ferrobase::binary
