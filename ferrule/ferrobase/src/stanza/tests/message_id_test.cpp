// Outgoing message ids: the digest input (time, own phone number, random
// bytes), the 22-character form and fresh randomness per id.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "ferrule/ferrobase/src/stanza/message_id.h"

namespace ferrule::ferrobase::stanza {
namespace {

std::array<std::uint8_t, 16> mid_counting_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

TEST(MessageIdTest, DigestCoversTimePhoneNumberAndRandomBytes) {
  const auto random = mid_counting_bytes();
  const auto own = binary::Jid::with_user("15550001").with_device(3);
  // SHA-256 of 1700000000 as 8 bytes big-endian, "15550001@" and the legacy
  // user domain, then the bytes 0..15; the device takes no part.
  EXPECT_EQ(message_id_from(own, 1'700'000'000, random), "3EB09D8AE5A67BA6C195E1");
  // Before pairing: time and random bytes only.
  EXPECT_EQ(message_id_from(std::nullopt, 1'700'000'000, random), "3EB0548FCCCE1A4485214D");
  EXPECT_NE(message_id_from(std::nullopt, 1'700'000'001, random), "3EB0548FCCCE1A4485214D");
}

TEST(MessageIdTest, GeneratedIdsHaveTheFormAndDifferWithinOneSecond) {
  const auto first = generate_message_id(std::nullopt, 1'700'000'000);
  const auto second = generate_message_id(std::nullopt, 1'700'000'000);
  EXPECT_NE(first, second);
  for (const auto& id : {first, second}) {
    ASSERT_EQ(id.size(), 22u);
    EXPECT_EQ(id.substr(0, 4), "3EB0");
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
