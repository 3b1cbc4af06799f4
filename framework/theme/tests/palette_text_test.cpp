#include "framework/theme/palette_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace framework::theme {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(PaletteText, NotUtf8ErrorIsTheFixedText) {
  const std::string text = not_utf8_error();
  EXPECT_EQ(text, "expected UTF-8 JSON");
  EXPECT_EQ(text.size(), 19U);
  EXPECT_EQ(palette_text_error_message(PaletteTextError::NotUtf8), text);
}

TEST(PaletteText, ValidUtf8JsonPassesThrough) {
  const Bytes json = bytes_of("{\"name\":\"Nuit \xC3\xA9toil\xC3\xA9\xF0\x9F\x8C\x99\"}");
  const auto text = palette_file_text(json);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
}

TEST(PaletteText, BytesThatAreNotUtf8AreRefused) {
  for (const Bytes& bytes : {Bytes{0xFF}, Bytes{0xFF, 0xFE, '{', 0x00, '}', 0x00},  // UTF-16 with its mark
                             Bytes{'{', 0xC3}, Bytes{0xED, 0xA0, 0x80}}) {         // cut short; a surrogate
    const auto text = palette_file_text(bytes);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), PaletteTextError::NotUtf8);
    EXPECT_EQ(palette_text_error_message(text.error()), "expected UTF-8 JSON");
  }
}

TEST(PaletteText, SizeIsCheckedBeforeTheEncoding) {
  Bytes at_limit(kMaxPaletteFileBytes, ' ');
  EXPECT_TRUE(palette_file_text(at_limit).has_value());
  Bytes over_limit(kMaxPaletteFileBytes + 1, 0xFF);  // not UTF-8 either
  const auto text = palette_file_text(over_limit);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), PaletteTextError::TooLarge);
}

}  // namespace
}  // namespace framework::theme
