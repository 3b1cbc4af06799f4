// utf8.h - UTF-8 validation with a precise error, and lossy decoding.
//
// Valid means well-formed: no overlong forms, no surrogates, nothing above
// U+10FFFF. The one validator of the project; every text from outside that
// must be UTF-8 goes through it.
#ifndef FERRULE_FERROBASE_SUPPORT_UTF8_H
#define FERRULE_FERROBASE_SUPPORT_UTF8_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ferrule::ferrobase::support {

/// Where and how a byte string stops being valid UTF-8.
struct Utf8Error {
  /// Number of valid leading bytes.
  std::size_t valid_up_to = 0;
  /// Length of the invalid sequence (1-3); none when the input ended inside
  /// a sequence.
  std::optional<std::uint8_t> error_len;

  /// "invalid utf-8 sequence of n bytes from index i" or
  /// "incomplete utf-8 byte sequence from index i".
  [[nodiscard]] std::string to_string() const;
  /// Utf8Error { valid_up_to: i, error_len: Some(n) }
  [[nodiscard]] std::string debug_string() const;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

/// None when `bytes` is valid UTF-8, else the first error.
[[nodiscard]] std::optional<Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes) noexcept;

[[nodiscard]] inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  return !validate_utf8(bytes).has_value();
}
[[nodiscard]] inline bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_UTF8_H
