// utf8.h - UTF-8 validation with a precise error, and lossy decoding.
#ifndef FERRULE_FERROBASE_BINARY_SRC_UTF8_H
#define FERRULE_FERROBASE_BINARY_SRC_UTF8_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrobase_binary {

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
[[nodiscard]] std::optional<Utf8Error> validate_utf8(ByteView bytes) noexcept;

/// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(ByteView bytes);

}  // namespace ferrobase_binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_UTF8_H
