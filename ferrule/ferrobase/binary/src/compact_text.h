// compact_text.h - the owned text of nodes and JIDs.
//
// A CompactText holds up to 24 bytes inside the value itself, longer text in
// an owned std::string (adopted without a copy when the caller gives one up),
// or a reference to static text that outlives the program's use of it
// (dictionary tokens, string constants). Copying inline or static text never
// touches the heap.
#ifndef FERRULE_FERROBASE_BINARY_SRC_COMPACT_TEXT_H
#define FERRULE_FERROBASE_BINARY_SRC_COMPACT_TEXT_H

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>

namespace ferrule::ferrobase::binary {

class CompactText {
 public:
  /// Texts of at most this many bytes are stored without a heap allocation.
  static constexpr std::size_t kInlineCapacity = 24;

  /// The empty text (inline).
  CompactText() noexcept : kind_(Kind::Inline), len_(0) {}
  /// Copies `text`: inline when it fits, otherwise onto the heap.
  explicit CompactText(std::string_view text);
  /// Takes `text` over: its heap buffer is adopted when it is longer than 24
  /// bytes; shorter text is copied inline and the string released.
  explicit CompactText(std::string&& text);
  explicit CompactText(const char* text) : CompactText(std::string_view(text)) {}

  /// Refers to `text` without copying. `text` must stay valid and unchanged
  /// for as long as this value or any copy of it lives (string literals,
  /// the token dictionaries).
  [[nodiscard]] static CompactText from_static(std::string_view text) noexcept;

  // Copies and moves of inline and static text copy the value's bytes; only
  // heap text goes through std::string.
  CompactText(const CompactText& other) : kind_(other.kind_), len_(other.len_) {
    if (other.kind_ == Kind::Heap) {
      new (&heap_) std::string(other.heap_);
    } else {
      std::memcpy(inline_, other.inline_, kInlineCapacity);
    }
  }
  CompactText(CompactText&& other) noexcept : kind_(other.kind_), len_(other.len_) {
    if (other.kind_ == Kind::Heap) {
      new (&heap_) std::string(std::move(other.heap_));
      other.destroy();
    } else {
      std::memcpy(inline_, other.inline_, kInlineCapacity);
    }
  }
  CompactText& operator=(const CompactText& other);
  CompactText& operator=(CompactText&& other) noexcept {
    if (this == &other) return *this;
    destroy();
    new (this) CompactText(std::move(other));
    return *this;
  }
  ~CompactText() { destroy(); }

  [[nodiscard]] std::string_view view() const noexcept {
    switch (kind_) {
      case Kind::Inline: return {inline_, len_};
      case Kind::Heap: return heap_;
      case Kind::Static: break;
    }
    return {static_.data, static_.size};
  }
  [[nodiscard]] const char* data() const noexcept { return view().data(); }
  [[nodiscard]] std::size_t size() const noexcept { return view().size(); }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  [[nodiscard]] std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as text

  [[nodiscard]] bool is_inline() const noexcept { return kind_ == Kind::Inline; }
  [[nodiscard]] bool is_heap() const noexcept { return kind_ == Kind::Heap; }
  [[nodiscard]] bool is_static() const noexcept { return kind_ == Kind::Static; }

  friend bool operator==(const CompactText& a, const CompactText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const CompactText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const CompactText& a, const CompactText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const CompactText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  enum class Kind : std::uint8_t { Inline, Heap, Static };
  struct StaticRef {
    const char* data;
    std::size_t size;
  };

  void destroy() noexcept {
    if (kind_ == Kind::Heap) heap_.~basic_string();
    kind_ = Kind::Inline;
    len_ = 0;
  }

  static_assert(sizeof(StaticRef) <= kInlineCapacity);
  union {
    char inline_[kInlineCapacity] = {};
    std::string heap_;
    StaticRef static_;
  };
  Kind kind_;
  std::uint8_t len_;  // inline length only
};

}  // namespace ferrule::ferrobase::binary

template <>
struct std::hash<ferrule::ferrobase::binary::CompactText> {
  std::size_t operator()(const ferrule::ferrobase::binary::CompactText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};

#endif  // FERRULE_FERROBASE_BINARY_SRC_COMPACT_TEXT_H
