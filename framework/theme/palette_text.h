// palette_text.h - the text check of a palette file before it is parsed: a
// palette file is JSON, at most 64 KiB, and JSON text is UTF-8.
//
//   ORVO_TRY(text, palette_file_text(bytes));   // then parse `text`
#ifndef FRAMEWORK_THEME_PALETTE_TEXT_H
#define FRAMEWORK_THEME_PALETTE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace framework::theme {

/// The largest palette file that is read.
inline constexpr std::size_t kMaxPaletteFileBytes = 65536;

/// The message of a palette file whose bytes are not UTF-8: "expected UTF-8 JSON".
[[nodiscard]] std::string not_utf8_error();

/// Why the bytes of a palette file are not a text to parse.
enum class PaletteTextError : std::uint8_t {
  TooLarge,  ///< more than kMaxPaletteFileBytes
  NotUtf8,
};

/// The fixed text of `error`.
[[nodiscard]] std::string palette_text_error_message(PaletteTextError error);

/// `bytes` as text when they are at most kMaxPaletteFileBytes long (checked
/// first) and valid UTF-8. The view borrows `bytes`.
[[nodiscard]] std::expected<std::string_view, PaletteTextError> palette_file_text(std::span<const std::uint8_t> bytes);

}  // namespace framework::theme

#endif  // FRAMEWORK_THEME_PALETTE_TEXT_H
