#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/stanza/chat_state_stanza.h"
#include "ferrule/ferrobase/src/stanza/mex_fatal_error.h"
#include "ferrule/ferrobase/src/stanza/timestamp_error.h"

namespace ferrule::ferrobase::stanza {
namespace {

using namespace std::string_literals;

TEST(Timestamp, AcceptsUnsignedDecimals) {
  struct Case {
    std::string text;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"0", 0},   {"1700000000", 1700000000},           {"+17", 17},
      {"007", 7}, {"18446744073709551615", UINT64_MAX}, {"+18446744073709551615", UINT64_MAX}};
  for (const auto& c : cases) {
    const auto parsed = parse_timestamp(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.value) << c.text;
  }
}

TEST(Timestamp, RejectionsCarryTextAndReason) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"17x", "invalid timestamp '17x': invalid digit found in string"},
      {"", "invalid timestamp '': cannot parse integer from empty string"},
      {"+", "invalid timestamp '+': invalid digit found in string"},
      {"-", "invalid timestamp '-': invalid digit found in string"},
      {"-1", "invalid timestamp '-1': invalid digit found in string"},
      {" 1", "invalid timestamp ' 1': invalid digit found in string"},
      {"1 ", "invalid timestamp '1 ': invalid digit found in string"},
      {"++1", "invalid timestamp '++1': invalid digit found in string"},
      {"1\0"s, "invalid timestamp '1\0': invalid digit found in string"s},
      {"/", "invalid timestamp '/': invalid digit found in string"},
      {":", "invalid timestamp ':': invalid digit found in string"},
      {"18446744073709551616",
       "invalid timestamp '18446744073709551616': number too large to fit in target type"},
      {"99999999999999999999",
       "invalid timestamp '99999999999999999999': number too large to fit in target type"},
      {"184467440737095516150",
       "invalid timestamp '184467440737095516150': number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_timestamp(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().value(), c.text);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
  EXPECT_EQ(parse_timestamp("").error().reason(), IntErrorKind::Empty);
  EXPECT_EQ(parse_timestamp("+").error().reason(), IntErrorKind::InvalidDigit);
  EXPECT_EQ(parse_timestamp("18446744073709551616").error().reason(), IntErrorKind::PosOverflow);
}

TEST(MexFatalError, TextForm) {
  const MexFatalError negative{"FetchNewsletter", -1, "boom"};
  EXPECT_EQ(negative.message(), "MEX fatal error (query=FetchNewsletter, code=-1): boom");
  const MexFatalError extreme{"q", INT32_MIN, ""};
  EXPECT_EQ(extreme.message(), "MEX fatal error (query=q, code=-2147483648): ");
  const MexFatalError positive{"", 2147483647, "x y"};
  EXPECT_EQ(positive.message(), "MEX fatal error (query=, code=2147483647): x y");
}

TEST(ChatStateErrorText, EveryVariantHasItsFixedText) {
  EXPECT_EQ(ChatStateError::wrong_tag("presence").message(), "expected <chatstate>, got <presence>");
  EXPECT_EQ(ChatStateError::self_echo().message(), "self-echo chatstate (has 'to' but no 'from')");
  EXPECT_EQ(ChatStateError::missing_from().message(), "missing required attribute 'from'");
  EXPECT_EQ(ChatStateError::invalid_jid("no@jid@here").message(), "invalid JID: no@jid@here");
  EXPECT_EQ(ChatStateError::invalid_jid("x").kind(), ChatStateError::Kind::InvalidJid);
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
