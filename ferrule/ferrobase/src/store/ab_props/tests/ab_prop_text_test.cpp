#include "ferrule/ferrobase/src/store/ab_props/ab_prop_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace ferrule::ferrobase::store::ab_props {
namespace {

struct FlagCase {
  std::string_view text;
  bool expected;
};

class FlagFromText : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagFromText, ReadsOnlyTheThreeWordsAsTrue) {
  EXPECT_EQ(flag_from_text(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FlagFromText,
    ::testing::Values(FlagCase{"1", true}, FlagCase{"true", true}, FlagCase{"TRUE", true}, FlagCase{"tRuE", true},
                      FlagCase{"enabled", true}, FlagCase{"Enabled", true}, FlagCase{"ENABLED", true},
                      FlagCase{"0", false}, FlagCase{"2", false}, FlagCase{"false", false}, FlagCase{"yes", false},
                      FlagCase{"on", false}, FlagCase{"", false}, FlagCase{" true", false},
                      FlagCase{"true ", false}, FlagCase{"11", false}, FlagCase{"trux", false},
                      FlagCase{"enable", false}, FlagCase{"disabled", false}, FlagCase{"enabler", false}));

struct IntegerCase {
  std::string_view text;
  std::optional<std::int64_t> expected;
};

class IntegerFromText : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerFromText, ReadsSignedDecimalsOnly) {
  EXPECT_EQ(integer_from_text(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerFromText,
    ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"604800", 604800}, IntegerCase{"-5", -5},
                      IntegerCase{"+7", 7}, IntegerCase{"007", 7}, IntegerCase{"9223372036854775807", kMax},
                      IntegerCase{"-9223372036854775808", kMin}, IntegerCase{"9223372036854775808", std::nullopt},
                      IntegerCase{"-9223372036854775809", std::nullopt},
                      IntegerCase{"12345678901234567890", std::nullopt}, IntegerCase{"", std::nullopt},
                      IntegerCase{"+", std::nullopt}, IntegerCase{"-", std::nullopt}, IntegerCase{"+-5", std::nullopt},
                      IntegerCase{"--5", std::nullopt}, IntegerCase{"12a", std::nullopt},
                      IntegerCase{"7d", std::nullopt}, IntegerCase{" 5", std::nullopt}, IntegerCase{"5 ", std::nullopt},
                      IntegerCase{"0x10", std::nullopt}, IntegerCase{"1.5", std::nullopt}));

}  // namespace
}  // namespace ferrule::ferrobase::store::ab_props
