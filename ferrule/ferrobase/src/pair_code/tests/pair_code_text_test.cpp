#include "ferrule/ferrobase/src/pair_code/pair_code_text.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/pair_code/tests/test_bytes.h"

namespace ferrule::ferrobase::pair_code {
namespace {

TEST(PairCodeText, EncodesFiveBitGroupsMostSignificantFirst) {
  struct Case {
    std::array<std::uint8_t, 5> bytes;
    std::string code;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00}, "11111111"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ZZZZZZZZ"},
      {{0x00, 0x00, 0x00, 0x00, 0x01}, "11111112"},
      // 0x08 = 00001 000..: the first group is 1 -> '2'.
      {{0x08, 0x00, 0x00, 0x00, 0x00}, "21111111"},
      // Groups 0..7 of 0x00 0x44 0x32 0x14 0xC7: 0 1 2 3 4 5 6 7.
      {{0x00, 0x44, 0x32, 0x14, 0xC7}, "12345678"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.bytes), c.code);
}

TEST(PairCodeText, GeneratedCodesAreValidAndDrawFromTheRandomSource) {
  test::ScriptedRandom random({{0x00, 0x44, 0x32, 0x14, 0xC7}});
  EXPECT_EQ(generate(random), "12345678");
  EXPECT_EQ(random.mismatches, 0);
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const auto code = generate();
    EXPECT_TRUE(validate(code)) << code;
    seen.insert(code);
  }
  EXPECT_GT(seen.size(), 14U);
}

TEST(PairCodeText, ValidatesLengthAndAlphabetOnly) {
  struct Case {
    std::string code;
    bool valid;
  };
  const Case cases[] = {
      {"ABCDEFGH", true},  {"abcdefgh", true},  {"12345678", true},  {"ZZZZZZZZ", true},
      {"ABCDEFG", false},  {"ABCDEFGHJ", false}, {"ABCDEFG0", false}, {"ABCDEFGI", false},
      {"ABCDEFGO", false}, {"ABCDEFGU", false}, {"abcdefgu", false}, {" ABCDEFG", false},
      {"ABCDEF\xC3\x89", false},  // a non-ASCII character (two bytes)
      {"ABCDEFG\xC3", false},     // a lone non-ASCII byte
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(c.code), c.valid) << c.code;
}

TEST(PairCodeText, UpperCasesAsciiLettersOnly) {
  EXPECT_EQ(to_upper_ascii("abcdefgh"), "ABCDEFGH");
  EXPECT_EQ(to_upper_ascii("1a2b"), "1A2B");
}

}  // namespace
}  // namespace ferrule::ferrobase::pair_code
