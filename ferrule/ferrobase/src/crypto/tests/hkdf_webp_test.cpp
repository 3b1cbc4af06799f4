// Tests of HKDF-SHA256 (RFC 5869 vectors, length bounds, long salts) and of
// the animated-WebP check.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "ferrule/ferrobase/src/crypto/hkdf.h"
#include "ferrule/ferrobase/src/crypto/webp.h"

namespace ferrule::ferrobase::crypto {
namespace {

std::vector<std::uint8_t> hw_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(HkdfSha256, Rfc5869Vectors) {
  const std::vector<std::uint8_t> ikm(22, 0x0b);
  const auto salt = hw_hex("000102030405060708090a0b0c");
  const auto info = hw_hex("f0f1f2f3f4f5f6f7f8f9");
  std::vector<std::uint8_t> out(42);
  ASSERT_TRUE(hkdf_sha256(ikm, std::span<const std::uint8_t>(salt), info, out).has_value());
  EXPECT_EQ(out,
            hw_hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
  // No salt is the same as 32 zero bytes (and as the RFC's empty salt).
  ASSERT_TRUE(hkdf_sha256(ikm, std::nullopt, {}, out).has_value());
  EXPECT_EQ(out,
            hw_hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

TEST(HkdfSha256, OutputLengthBoundsAndLongSalts) {
  const std::vector<std::uint8_t> ikm(32, 7);
  std::vector<std::uint8_t> most(kMaxHkdfSha256Output);
  EXPECT_TRUE(hkdf_sha256(ikm, std::nullopt, {}, most).has_value());
  EXPECT_EQ(most.size(), 8160U);

  std::vector<std::uint8_t> too_long(8161, 0xAB);
  const auto refused = hkdf_sha256(ikm, std::nullopt, {}, too_long);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "HKDF output length 8161 exceeds 8160");
  EXPECT_EQ(too_long, std::vector<std::uint8_t>(8161, 0xAB));  // left as it was

  std::vector<std::uint8_t> none;
  EXPECT_TRUE(hkdf_sha256(ikm, std::nullopt, {}, none).has_value());

  // A salt above 64 bytes acts as its SHA-256.
  const std::vector<std::uint8_t> long_salt(100, 0x5a);
  std::array<std::uint8_t, 32> hashed{};
  SHA256(long_salt.data(), long_salt.size(), hashed.data());
  std::vector<std::uint8_t> a(64);
  std::vector<std::uint8_t> b(64);
  ASSERT_TRUE(hkdf_sha256(ikm, std::span<const std::uint8_t>(long_salt), {}, a).has_value());
  ASSERT_TRUE(hkdf_sha256(ikm, std::span<const std::uint8_t>(hashed), {}, b).has_value());
  EXPECT_EQ(a, b);
}

/// A RIFF/WEBP file made of the given chunks (code, data).
std::vector<std::uint8_t> hw_webp(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks) {
  std::vector<std::uint8_t> body = {'W', 'E', 'B', 'P'};
  for (const auto& [code, data] : chunks) {
    body.insert(body.end(), code.begin(), code.end());
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    if (data.size() % 2 == 1) body.push_back(0);
  }
  std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
  const auto size = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST(AnimatedWebp, DecidedByTheAnimationFlagOrAnAnimationChunk) {
  std::vector<std::uint8_t> vp8x_still(10, 0);
  std::vector<std::uint8_t> vp8x_animated(10, 0);
  vp8x_animated[0] = 0x02;
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    bool animated;
  } cases[] = {
      {"still VP8X", hw_webp({{"VP8X", vp8x_still}, {"VP8 ", std::vector<std::uint8_t>(30, 1)}}), false},
      {"animated VP8X", hw_webp({{"VP8X", vp8x_animated}}), true},
      {"still flag but an ANIM chunk",
       hw_webp({{"VP8X", vp8x_still}, {"ANIM", std::vector<std::uint8_t>(6, 0)}}), true},
      {"an ANMF after an odd-sized chunk",
       hw_webp({{"ICCP", std::vector<std::uint8_t>(3, 9)}, {"ANMF", {1, 2}}}), true},
      {"a short VP8X with the flag",
       hw_webp({{"VP8X", {0x02, 0, 0, 0}}, {"VP8 ", std::vector<std::uint8_t>(8, 0)}}), false},
      {"plain VP8", hw_webp({{"VP8 ", std::vector<std::uint8_t>(20, 0)}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_animated_webp(c.file), c.animated) << c.name;

  auto nineteen = hw_webp({{"ANIM", {}}});
  nineteen.resize(19);
  EXPECT_FALSE(is_animated_webp(nineteen));
  auto not_webp = hw_webp({{"ANIM", std::vector<std::uint8_t>(8, 0)}});
  not_webp[8] = 'X';
  EXPECT_FALSE(is_animated_webp(not_webp));
  // A chunk whose size runs past the end stops the walk.
  auto runaway =
      hw_webp({{"VP8 ", std::vector<std::uint8_t>(8, 0)}, {"ANIM", std::vector<std::uint8_t>(6, 0)}});
  runaway[16] = 0xFF;
  runaway[17] = 0xFF;
  EXPECT_FALSE(is_animated_webp(runaway));
}

}  // namespace
}  // namespace ferrule::ferrobase::crypto
