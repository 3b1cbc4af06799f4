#include "ferrule/ferrobase/libsignal/protocol/hkdf_derive.h"
#include "testkit/support/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

TEST(HkdfDerive, Rfc5869CaseOne) {
  const core::Bytes ikm(22, 0x0b);
  const core::Bytes salt{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
  const core::Bytes info{0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9};
  const auto okm = hkdf_derive(ikm, core::ByteView(salt), info, 42);
  ASSERT_TRUE(okm.has_value());
  EXPECT_EQ(testkit::support::lower_hex(*okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(HkdfDerive, LengthLimit) {
  const core::Bytes ikm(32, 1);
  const struct {
    std::size_t length;
    bool ok;
  } cases[] = {{0, true}, {4, true}, {32, true}, {kMaxHkdfOutput, true}, {kMaxHkdfOutput + 1, false}};
  for (const auto& c : cases) {
    const auto out = hkdf_derive(ikm, std::nullopt, {}, c.length);
    ASSERT_EQ(out.has_value(), c.ok) << c.length;
    if (out) {
      EXPECT_EQ(out->size(), c.length);
    } else {
      EXPECT_EQ(out.error().debug(), "InvalidHkdfLength");
    }
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::protocol
