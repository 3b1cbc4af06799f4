// The own-user check and the optional number text.
#include <gtest/gtest.h>

#include "ferrule/src/client/core/number_text.h"
#include "ferrule/src/client/core/own_user.h"

namespace ferrule::client::core {
namespace {

using ferrule::ferrobase::binary::Jid;

Jid jid_of_user(const char* user) {
  Jid j;
  j.user = ferrule::ferrobase::binary::CompactText(user);
  return j;
}

TEST(OwnUserTest, MatchesThePhoneUserAndTheLidUserOnlyWhenKnown) {
  const auto pn = jid_of_user("15550001");
  const auto lid = jid_of_user("99887766");
  EXPECT_TRUE(is_own_user("15550001", pn, std::nullopt));
  EXPECT_FALSE(is_own_user("99887766", pn, std::nullopt)) << "no LID known yet";
  EXPECT_TRUE(is_own_user("99887766", pn, lid));
  EXPECT_FALSE(is_own_user("1555000", pn, lid));
  EXPECT_FALSE(is_own_user("155500011", pn, lid));
  EXPECT_FALSE(is_own_user("15550001", std::nullopt, std::nullopt));
}

TEST(NumberTextTest, AbsentIsMarkedAndZeroIsANumber) {
  EXPECT_EQ(optional_number_text(std::nullopt), "<none>");
  EXPECT_EQ(optional_number_text(0u), "0");
  EXPECT_EQ(optional_number_text(4294967295u), "4294967295");
}

}  // namespace
}  // namespace ferrule::client::core
