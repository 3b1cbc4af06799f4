#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::handlers {
namespace {

using ferrule::ferrobase::binary::Jid;
using ::testing::HasSubstr;
using ::testing::Not;

bool is_redacted_id(const std::string& text) { return std::regex_match(text, std::regex("id#[0-9a-f]{16}")); }

TEST(RedactedIdsTest, SameValueSameTextOtherValueOtherText) {
  EXPECT_TRUE(is_redacted_id(redacted_id("15551234567")));
  EXPECT_TRUE(is_redacted_id(redacted_id(""))) << "even the empty value";
  EXPECT_EQ(redacted_id("15551234567"), redacted_id("15551234567"));
  EXPECT_NE(redacted_id("15551234567"), redacted_id("15551234568"));
}

TEST(RedactedIdsTest, JidsKeepTheirServerAndDeviceButNeverTheUser) {
  const auto lid = *Jid::parse("4242424242:7@lid");
  const auto text = redacted_jid(lid);
  EXPECT_THAT(text, Not(HasSubstr("4242424242")));
  EXPECT_TRUE(std::regex_match(text, std::regex("id#[0-9a-f]{16}:7@lid"))) << text;
  EXPECT_EQ(redacted_jid(*Jid::parse("u.zaravuzu.net")), "u.zaravuzu.net") << "a server names nobody";
  EXPECT_EQ(redacted_jid_text("4242424242:7@lid"), text);
  EXPECT_TRUE(is_redacted_id(redacted_jid_text("not a jid at all")));
}

}  // namespace
}  // namespace ferrule::handlers
