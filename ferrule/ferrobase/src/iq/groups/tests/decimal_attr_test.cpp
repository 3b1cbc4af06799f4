// The unsigned decimal readers: digits, sign, overflow, and what each reader
// does with a malformed value.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/decimal_attr.h"
#include "ferrule/ferrobase/src/iq/groups/tests/group_test_nodes.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

using binary::IntErrorKind;
using testing::element;

TEST(DecimalAttrTest, ParsesDigitsWithOneOptionalPlus) {
  struct Case {
    const char* text;
    std::expected<std::uint64_t, IntErrorKind> value;
  };
  const std::vector<Case> cases = {
      {"0", 0u},
      {"+7", 7u},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::unexpected(IntErrorKind::PosOverflow)},
      {"", std::unexpected(IntErrorKind::Empty)},
      {"+", std::unexpected(IntErrorKind::InvalidDigit)},
      {"-", std::unexpected(IntErrorKind::InvalidDigit)},
      {"-1", std::unexpected(IntErrorKind::InvalidDigit)},
      {"++1", std::unexpected(IntErrorKind::InvalidDigit)},
      {" 1", std::unexpected(IntErrorKind::InvalidDigit)},
      {"1a", std::unexpected(IntErrorKind::InvalidDigit)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal_u64(c.text), c.value) << '"' << c.text << '"';
}

TEST(DecimalAttrTest, StrictFailsLenientForgets) {
  const auto node = element("x", {{"n", "12x"}, {"m", "5"}, {"m", "bad"}});
  const auto strict = read_strict_decimal(node.as_ref(), "n");
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().message(), "invalid 'n' attribute '12x': invalid digit found in string");
  EXPECT_EQ(read_lenient_decimal(node.as_ref(), "n"), std::nullopt);

  // The first attribute of a name is the one read.
  EXPECT_EQ(read_lenient_decimal(node.as_ref(), "m"), 5u);
  const auto absent = read_strict_decimal(node.as_ref(), "absent");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, std::nullopt);

  const auto bounded = read_bounded_decimal(element("x", {{"v", "18446744073709551615"}}).as_ref(), "v", 100);
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(bounded.error().message(), "'v' attribute exceeds 100: 18446744073709551615");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::groups
