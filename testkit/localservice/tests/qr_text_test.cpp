// The QR text the phone reads: what a companion shows, field by field.
#include "testkit/localservice/qr_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testkit::localservice {
namespace {

QrText sample() {
  const auto keys = KeySource::from_seed("qr-text-test");
  return {.ref = "2@abc", .noise_key = keys.secret("n"), .identity_key = keys.secret("i"),
          .adv_secret = keys.secret("a"), .platform = 'd'};
}

TEST(QrTextTest, FormattedTextHasFiveFieldsAndReadsBack) {
  const auto qr = sample();
  const auto text = format_qr_text(qr);
  EXPECT_EQ(std::ranges::count(text, ','), 4);
  EXPECT_TRUE(text.starts_with("2@abc,"));
  EXPECT_TRUE(text.ends_with(",d"));
  // Each key field is standard base64 with padding: 44 characters ending in "=".
  const auto first = text.find(',');
  const auto second = text.find(',', first + 1);
  EXPECT_EQ(second - first - 1, 44u);
  EXPECT_EQ(text[second - 1], '=');
  const auto parsed = parse_qr_text(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(*parsed, qr);
}

TEST(QrTextTest, AReferenceHoldingACommaReadsWhole) {
  auto qr = sample();
  qr.ref = "2@a,b";
  const auto parsed = parse_qr_text(format_qr_text(qr));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->ref, "2@a,b");
}

TEST(QrTextTest, MalformedTextsAreRefusedWithTheirFault) {
  const auto good = format_qr_text(sample());
  const auto key = good.substr(good.find(',') + 1, 44);
  struct Case {
    std::string text;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"2@abc," + key + "," + key + ",3", "fewer than five comma-separated fields"},
      {"," + key + "," + key + "," + key + ",3", "the reference is empty"},
      {"r," + key.substr(1) + "," + key + "," + key + ",3", "the noise key is 43 characters, expected 44"},
      {"r," + key + "," + std::string(44, '!') + "," + key + ",3", "the identity key is not base64 of 32 bytes"},
      // 33 bytes would need 44 characters without padding: not a 32-byte key.
      {"r," + key + "," + key + "," + std::string(44, 'A') + ",3", "the ADV secret is not base64 of 32 bytes"},
      {"r," + key + "," + key + "," + key + ",0", "the platform code \"0\" is not one of 123456789def"},
      {"r," + key + "," + key + "," + key + ",12", "the platform code \"12\" is not one of 123456789def"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_qr_text(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), "not a linking QR code: " + c.fault) << c.text;
  }
}

}  // namespace
}  // namespace testkit::localservice
