// text_ref.h - the text of a decoded node.
//
// A TextRef is a slice of the payload a node was decoded from, a reference to
// a static dictionary entry, or an owned CompactText built by the decoder
// (packed digits, JIDs delivered as text). All three read alike. A TextRef
// that is a slice lives no longer than the payload buffer it points into.
#ifndef FERRULE_FERROBASE_BINARY_SRC_TEXT_REF_H
#define FERRULE_FERROBASE_BINARY_SRC_TEXT_REF_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/binary/src/compact_text.h"

namespace ferrule::ferrobase::binary {

class TextRef {
 public:
  enum class Kind : std::uint8_t { Slice, Static, Owned };

  /// The empty static text.
  TextRef() noexcept : text_(), kind_(Kind::Static) {}

  /// Borrows `text` from a payload buffer; valid while that buffer lives.
  [[nodiscard]] static TextRef slice(std::string_view text) noexcept {
    return TextRef(CompactText::from_static(text), Kind::Slice);
  }
  /// Refers to static text (a dictionary token or a program constant).
  [[nodiscard]] static TextRef from_static(std::string_view text) noexcept {
    return TextRef(CompactText::from_static(text), Kind::Static);
  }
  /// Holds text the decoder had to build.
  [[nodiscard]] static TextRef owned(CompactText text) noexcept { return TextRef(std::move(text), Kind::Owned); }

  [[nodiscard]] std::string_view view() const noexcept { return text_.view(); }
  [[nodiscard]] const char* data() const noexcept { return text_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return text_.size(); }
  [[nodiscard]] bool empty() const noexcept { return text_.empty(); }
  [[nodiscard]] std::string str() const { return text_.str(); }
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as text

  /// An independent owned copy: static text stays a static reference, a slice
  /// or an owned text is copied.
  [[nodiscard]] CompactText to_owned() const {
    if (kind_ == Kind::Static) return text_;
    return CompactText(view());
  }

  friend bool operator==(const TextRef& a, const TextRef& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const TextRef& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  TextRef(CompactText text, Kind kind) noexcept : text_(std::move(text)), kind_(kind) {}

  CompactText text_;
  Kind kind_;
};

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_TEXT_REF_H
