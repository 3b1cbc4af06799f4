#include "src/target/target.h"

#include <gtest/gtest.h>

#include "src/target/request_line.h"

namespace orvo::target {
namespace {

const std::string kAt = "@u.zaravuzu.net";

Target chat(std::string digits, std::optional<std::string> text = std::nullopt) {
  return Chat{std::move(digits) + kAt, std::move(text)};
}

struct Case {
  std::string input;
  std::optional<Target> expected;
};

TEST(TargetParse, ReadsNumbersLinksAndSharedTexts) {
  const Case cases[] = {
      {"+49 (151) 234-5678", chat("491512345678")},
      {"  4915123456\n", chat("4915123456")},
      {"12345", std::nullopt},
      {"123456", chat("123456")},
      {"123456789012345", chat("123456789012345")},
      {"1234567890123456", std::nullopt},
      {"4915123456a", std::nullopt},
      {"%2B49%20151%20234", chat("49151234")},
      {"https://zu.link/4915123456/?text=Hello%20there", chat("4915123456", "Hello there")},
      {"https://www.zu.link/4915123456", chat("4915123456")},
      {"http://ZU.LINK/4915123456", chat("4915123456")},
      {"zu.link/4915123456", chat("4915123456")},
      {"https://zu.link/?text=hi", Share{"hi"}},
      {"https://zu.link/?text=%20", std::nullopt},
      {"https://zu.link/4915123456#ignored?text=x", chat("4915123456")},
      {"zaravuzu://send?phone=4915123456&text=a+b", chat("4915123456", "a+b")},
      {"ZARAVUZU://send?phone=4915123456", chat("4915123456")},
      {"zaravuzu-send:?phone=4915123456&text=%20%20", chat("4915123456")},
      {"HTTPS://zu.link/4915123456", std::nullopt},
      {"zaravuzu://send?text=hello%20you", Share{"hello you"}},
      {"zaravuzu-send:?text=x", Share{"x"}},
      {"zaravuzu://open?text=hello", std::nullopt},
      {"zaravuzu://send?phone=12&text=hello", std::nullopt},
      {"https://api.zaravuzu.net/send?phone=4915123456&text=yo", chat("4915123456", "yo")},
      {"https://web.zaravuzu.net/send/?text=yo", Share{"yo"}},
      {"https://web.zaravuzu.net/other?text=yo", std::nullopt},
      {"https://example.com/4915123456", std::nullopt},
      {"", std::nullopt},
      {" \u3000 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.input), c.expected) << c.input;
}

TEST(TargetParse, KeepsTheDecodedTextUntrimmed) {
  EXPECT_EQ(parse("zaravuzu://send?phone=4915123456&text=%20hi%20"), chat("4915123456", " hi "));
}

TEST(LinkPieces, SplitAndQueryFollowTheirRules) {
  EXPECT_EQ(split_link("a?b=1#c?d"), (std::pair<std::string_view, std::string_view>{"a", "b=1"}));
  EXPECT_EQ(split_link("a#?b"), (std::pair<std::string_view, std::string_view>{"a", ""}));
  EXPECT_EQ(query_value("x&phone=1&phone=2", "phone"), "1");
  EXPECT_EQ(query_value("Phone=1", "phone"), std::nullopt);
  EXPECT_EQ(query_value("phone=a=b", "phone"), "a=b");
  EXPECT_EQ(query_value("phone", "phone"), std::nullopt);
}

TEST(PercentCoding, EncodesAndDecodesBytes) {
  EXPECT_EQ(percent_encode("a b/\xc3\xbc"), "a%20b%2F%C3%BC");
  EXPECT_EQ(percent_encode("-._~Az09"), "-._~Az09");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(percent_decode("a+b%2b%"), "a+b+%");
  EXPECT_EQ(percent_decode("%C3%BC%FF%E2%82"), "\xc3\xbc\xef\xbf\xbd\xef\xbf\xbd");
  for (const std::string text : {"hello world", "\xf0\x9f\x98\x80 & = %", ""}) {
    EXPECT_EQ(percent_decode(percent_encode(text)), text);
  }
}

TEST(PhoneOfUserJid, AcceptsOnlyUserJidsOfPhoneNumbers) {
  EXPECT_EQ(phone_of_user_jid("123456" + kAt), "123456");
  EXPECT_EQ(phone_of_user_jid("123456789012345" + kAt), "123456789012345");
  for (const auto& jid : std::vector<std::string>{"12345" + kAt, "1234567890123456" + kAt, "12345a" + kAt, "123456@lid",
                                "123456@g.zaravuzu.net", "123456", "123456@u.zaravuzu.net.evil"}) {
    EXPECT_EQ(phone_of_user_jid(jid), std::nullopt) << jid;
  }
}

TEST(RequestLines, EncodeTheTextAndDropBlankOnes) {
  EXPECT_EQ(launch_request_line(chat("4915123456")), "open 4915123456" + kAt);
  EXPECT_EQ(launch_request_line(chat("4915123456", "hi there")), "open 4915123456" + kAt + "\thi%20there");
  EXPECT_EQ(launch_request_line(chat("4915123456", " \t")), "open 4915123456" + kAt);
  EXPECT_EQ(launch_request_line(Share{"a\nb"}), "share a%0Ab");
}

}  // namespace
}  // namespace orvo::target
