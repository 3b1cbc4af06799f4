// Tests of the user part of a Signal address or JID text.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store/signal_cache.h"

namespace ferrule::ferrobase::store {
namespace {

TEST(AddressUserPart, EverythingBeforeTheFirstAtSignOrColon) {
  const struct {
    std::string_view text;
    std::string_view user;
  } cases[] = {
      {"15550001.0:3@u.zaravuzu.net.0", "15550001.0"},
      {"15550001@u.zaravuzu.net", "15550001"},
      {"900001:2@lid.0", "900001"},
      {"plain", "plain"},
      {"", ""},
      {"@lid", ""},
      {":7", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_user_part(c.text), c.user) << c.text;
    if (!c.user.empty()) {
      EXPECT_EQ(address_user_part(c.text).data(), c.text.data());  // a view, not a copy
    }
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::store
