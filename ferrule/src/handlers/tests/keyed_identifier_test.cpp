// A label with a keyed pseudonym of a value.
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/handlers/keyed_identifier.h"
#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::handlers {
namespace {

TEST(KeyedIdentifierText, LabelEqualsThePseudonymOfTheValue) {
  const std::vector<std::uint8_t> value = {'1', '5', '5', '5', 0x00, 0xFF};
  const auto text = keyed_identifier_text("id", value);
  EXPECT_TRUE(std::regex_match(text, std::regex("id=id#[0-9a-f]{16}"))) << text;
  EXPECT_EQ(text, "id=" + redacted_id(std::string("1555\0\xFF", 6)));
  EXPECT_EQ(text.find("1555"), std::string::npos);
}

TEST(KeyedIdentifierText, SameValueSameTextOtherValueOtherText) {
  const std::vector<std::uint8_t> a = {1, 2, 3};
  const std::vector<std::uint8_t> b = {1, 2, 4};
  EXPECT_EQ(keyed_identifier_text("index", a), keyed_identifier_text("index", a));
  EXPECT_NE(keyed_identifier_text("index", a), keyed_identifier_text("index", b));
  EXPECT_EQ(keyed_identifier_text("", {}), "=" + redacted_id(""));
}

}  // namespace
}  // namespace ferrule::handlers
