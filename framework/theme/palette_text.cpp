#include "framework/theme/palette_text.h"

#include "ferrule/ferrobase/support/utf8.h"

namespace framework::theme {

std::string not_utf8_error() { return "expected UTF-8 JSON"; }

std::string palette_text_error_message(PaletteTextError error) {
  switch (error) {
    case PaletteTextError::TooLarge:
      return "palette file is larger than 64 KiB";
    case PaletteTextError::NotUtf8:
      return not_utf8_error();
  }
  return "unknown palette text error";
}

std::expected<std::string_view, PaletteTextError> palette_file_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxPaletteFileBytes) return std::unexpected(PaletteTextError::TooLarge);
  if (!ferrule::ferrobase::support::is_valid_utf8(bytes)) return std::unexpected(PaletteTextError::NotUtf8);
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace framework::theme
