#include "ferrule/ferrobase/src/pair_code/ephemeral_wrap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/pair_code/tests/test_bytes.h"
#include "testkit/localservice/fake_phone.h"

namespace ferrule::ferrobase::pair_code {
namespace {

using test::array_from_hex;
using test::from_hex;

// Computed with an independent PBKDF2 (Python's hashlib) and AES-CTR
// (pyca/cryptography): code "ABCD2345", salt 00..1f, public key 64..83, and
// a counter block whose low 64 bits are all ones, so the second block's
// counter carries into the high half (a 64-bit counter would get it wrong).
constexpr std::string_view kCodeKeyHex = "fc9c4bfd83a71c63199e5871fd4ace6dfa302c1461a4596c3493f616f21756d1";
constexpr std::string_view kWrappedHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "0000000000000000ffffffffffffffff"
    "8b20f2a0d0a25207c2d5e2901a3a82fbe6223bb92831d157da21569f3d4c747f";

Bytes32 counting_from(std::uint8_t first) {
  Bytes32 out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

TEST(EphemeralWrap, CodeKeyIsPbkdf2Sha256With131072Iterations) {
  EXPECT_EQ(kCodeKeyIterations, 131'072U);
  EXPECT_EQ(derive_code_key("ABCD2345", counting_from(0)), array_from_hex<32>(kCodeKeyHex));
}

TEST(EphemeralWrap, WrapsWithSaltCounterAndCtrCiphertextInThatOrder) {
  const auto salt = from_hex(kWrappedHex.substr(0, 64));
  const auto counter = from_hex(kWrappedHex.substr(64, 32));
  test::ScriptedRandom random({salt, counter});
  const auto wrapped = wrap_ephemeral_pub(counting_from(100), "ABCD2345", random);
  EXPECT_EQ(random.mismatches, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(wrapped.begin(), wrapped.end()), from_hex(kWrappedHex));
}

TEST(EphemeralWrap, UnwrapsTheFixedVector) {
  const auto key = unwrap_ephemeral_pub(from_hex(kWrappedHex), "ABCD2345");
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(*key, counting_from(100));
}

TEST(EphemeralWrap, FreshSaltAndCounterEachTimeAndBothUnwrap) {
  const auto key = counting_from(7);
  const auto first = wrap_ephemeral_pub(key, "7KQ2XN4M");
  const auto second = wrap_ephemeral_pub(key, "7KQ2XN4M");
  EXPECT_NE(first, second);
  EXPECT_NE(std::vector<std::uint8_t>(first.begin(), first.begin() + 48),
            std::vector<std::uint8_t>(second.begin(), second.begin() + 48));
  for (const auto& wrapped : {first, second}) {
    const auto unwrapped = unwrap_ephemeral_pub(wrapped, "7KQ2XN4M");
    ASSERT_TRUE(unwrapped.has_value());
    EXPECT_EQ(*unwrapped, key);
  }
}

TEST(EphemeralWrap, WrongCodeGivesAnotherKeyWithoutError) {
  const auto key = counting_from(7);
  const auto wrapped = wrap_ephemeral_pub(key, "7KQ2XN4M");
  const auto unwrapped = unwrap_ephemeral_pub(wrapped, "7KQ2XN4N");
  ASSERT_TRUE(unwrapped.has_value());
  EXPECT_NE(*unwrapped, key);
}

TEST(EphemeralWrap, RefusesAnyLengthButEighty) {
  for (const std::size_t length : {0U, 79U, 81U}) {
    const std::vector<std::uint8_t> wrapped(length, 0x11);
    const auto unwrapped = unwrap_ephemeral_pub(wrapped, "7KQ2XN4M");
    ASSERT_FALSE(unwrapped.has_value());
    EXPECT_EQ(unwrapped.error().kind(), PairCodeError::Kind::InvalidWrappedData);
    EXPECT_EQ(unwrapped.error().message(),
              "invalid wrapped data: expected 80 bytes, got " + std::to_string(length));
  }
}

TEST(EphemeralWrap, InteroperatesWithThePhonesWrapping) {
  namespace phone = testkit::localservice;
  const auto key = counting_from(40);
  const auto ours = wrap_ephemeral_pub(key, "ABCD2345");
  const auto phone_reads = phone::unwrap_with_code(ours, "ABCD2345");
  ASSERT_TRUE(phone_reads.has_value());
  EXPECT_EQ(*phone_reads, key);

  const auto theirs = phone::wrap_with_code(key, "ABCD2345");
  const auto we_read = unwrap_ephemeral_pub(theirs, "ABCD2345");
  ASSERT_TRUE(we_read.has_value());
  EXPECT_EQ(*we_read, key);
}

}  // namespace
}  // namespace ferrule::ferrobase::pair_code
