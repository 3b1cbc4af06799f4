#include "ferrule/ferrobase/appstate/collection.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace ferrule::ferrobase::appstate {
namespace {

TEST(Collection, NamesAndParsing) {
  const struct {
    Collection collection;
    const char* wire;
    const char* debug;
  } cases[] = {
      {Collection::CriticalBlock, "critical_block", "CriticalBlock"},
      {Collection::CriticalUnblockLow, "critical_unblock_low", "CriticalUnblockLow"},
      {Collection::RegularLow, "regular_low", "RegularLow"},
      {Collection::RegularHigh, "regular_high", "RegularHigh"},
      {Collection::Regular, "regular", "Regular"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire_name(c.collection), c.wire);
    EXPECT_EQ(debug_name(c.collection), c.debug);
    EXPECT_EQ(parse_collection(c.wire), c.collection) << c.wire;
  }
  EXPECT_EQ(debug_name(Collection::Unknown), "Unknown");
}

TEST(Collection, UnlistedNamesParseToUnknown) {
  using namespace std::string_view_literals;
  for (const std::string_view name :
       {"regular_medium"sv, ""sv, "Regular"sv, "regular "sv, "unknown"sv, "critical_block\0x"sv}) {
    EXPECT_EQ(parse_collection(name), Collection::Unknown) << name;
  }
}

TEST(Collection, ListOfNamesInListOrder) {
  const std::vector<Collection> list = {Collection::RegularHigh, Collection::Unknown,
                                        Collection::CriticalBlock};
  EXPECT_EQ(collection_names(list), "regular_high, unknown, critical_block");
  EXPECT_EQ(collection_names({}), "");
}

}  // namespace
}  // namespace ferrule::ferrobase::appstate
