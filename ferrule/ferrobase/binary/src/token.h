// token.h - the token dictionaries of the binary node format.
//
// Frequent texts are written as one byte (single-byte tokens 1-235) or as a
// dictionary byte 236-239 followed by an index into one of four dictionaries
// of 256 texts. Both ends hold the same dictionaries, in this order. The
// lookup from text to token is a static open-addressing table of 4096 slots,
// computed at compile time.
#ifndef FERRULE_FERROBASE_BINARY_SRC_TOKEN_H
#define FERRULE_FERROBASE_BINARY_SRC_TOKEN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/compact_text.h"

namespace ferrule::ferrobase::binary::token {

/// Number of entries of the single-byte dictionary (index 0 is the empty text).
inline constexpr std::size_t kSingleByteCount = 236;
/// Number of double-byte dictionaries and entries in each.
inline constexpr std::size_t kDictionaryCount = 4;
inline constexpr std::size_t kDictionarySize = 256;
/// Texts longer than this are never tokens.
inline constexpr std::size_t kMaxTokenLength = 48;

/// SINGLE_BYTE_TOKENS: entry i is written as the byte i (1-235).
extern const std::array<std::string_view, kSingleByteCount> kSingleByteTokens;
/// DOUBLE_BYTE_TOKENS: entry i of dictionary d is written as 236 + d, i.
extern const std::array<std::array<std::string_view, kDictionarySize>, kDictionaryCount> kDoubleByteTokens;

/// A token found for a text.
struct Token {
  /// Single-byte token (dictionary unused) or a double-byte one.
  bool is_double_byte = false;
  /// Dictionary 0-3 of a double-byte token.
  std::uint8_t dictionary = 0;
  /// Single-byte index (1-235) or index within the dictionary (0-255).
  std::uint8_t index = 0;

  /// The 11-bit id: i for single-byte tokens, 256 * (d + 1) + i otherwise.
  [[nodiscard]] std::uint16_t id() const noexcept {
    return is_double_byte ? static_cast<std::uint16_t>(256 * (dictionary + 1) + index) : index;
  }
  friend bool operator==(const Token&, const Token&) = default;
};

/// The token of `text`, if it is one (exact, case-sensitive match).
[[nodiscard]] std::optional<Token> find(std::string_view text) noexcept;

/// The dictionary's own static copy of `text` when it is a token, none
/// otherwise.
[[nodiscard]] std::optional<std::string_view> find_static(std::string_view text) noexcept;

/// For a token, the dictionary's static text (no allocation); otherwise an
/// owned copy. Texts of length 0 or above 48 are always copied.
[[nodiscard]] CompactText lookup_token(std::string_view text);

/// The text of a token id (1-235, 256-1279); empty for unused ids.
[[nodiscard]] std::string_view text_of(std::uint16_t id) noexcept;

}  // namespace ferrule::ferrobase::binary::token

#endif  // FERRULE_FERROBASE_BINARY_SRC_TOKEN_H
