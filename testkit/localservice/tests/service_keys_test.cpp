#include "testkit/localservice/service_keys.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "ferrule/ferrobase/noise/src/cert_chain.h"

namespace testkit::localservice {
namespace {

TEST(KeySourceTest, SeededKeysFollowFromSeedAndLabelAlone) {
  const auto a = KeySource::from_seed("alpha");
  EXPECT_EQ(a.dh_pair("x").private_key, KeySource::from_seed("alpha").dh_pair("x").private_key);
  EXPECT_NE(a.dh_pair("x").private_key, a.dh_pair("y").private_key);
  EXPECT_NE(a.dh_pair("x").private_key, KeySource::from_seed("beta").dh_pair("x").private_key);
  EXPECT_EQ(a.signing_key("root").montgomery_public, KeySource::from_seed("alpha").signing_key("root").montgomery_public);
  EXPECT_NE(a.secret("m"), a.secret("n"));
}

TEST(KeySourceTest, RandomKeysDifferEveryTime) {
  EXPECT_NE(KeySource::random().dh_pair("x").private_key, KeySource::random().dh_pair("x").private_key);
  EXPECT_NE(KeySource::random().secret("x"), KeySource::random().secret("x"));
}

TEST(KeySourceTest, DhPairsAreClampedAndAgree) {
  const auto keys = KeySource::from_seed("agree");
  const auto a = keys.dh_pair("a");
  const auto b = keys.dh_pair("b");
  EXPECT_EQ(a.private_key[0] & 0x07, 0);
  EXPECT_EQ(a.private_key[31] & 0xC0, 0x40);
  Key32 ab{};
  Key32 ba{};
  ASSERT_EQ(crypto_scalarmult_curve25519(ab.data(), a.private_key.data(), b.public_key.data()), 0);
  ASSERT_EQ(crypto_scalarmult_curve25519(ba.data(), b.private_key.data(), a.public_key.data()), 0);
  EXPECT_EQ(ab, ba);
}

TEST(SigningKeyTest, SignaturesVerifyWithTheClientsXEdDsaCheckOfTheMontgomeryKey) {
  for (const char* label : {"root", "intermediate", "third", "fourth"}) {
    const auto key = KeySource::from_seed("sign").signing_key(label);
    const Bytes message = {1, 2, 3, 4, 5};
    const auto signature = key.sign(message);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(ferrule::ferrobase::noise::verify_cert_signature(key.montgomery_public, message, ByteView(signature), "leaf"))
        << label;
    const auto other = KeySource::from_seed("sign").signing_key("other");
    EXPECT_FALSE(ferrule::ferrobase::noise::verify_cert_signature(other.montgomery_public, message, ByteView(signature), "leaf"))
        << label;
  }
}

TEST(HexTest, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(to_hex(Bytes{0x00, 0x0A, 0xFF, 0x5A}), "000aff5a");
  EXPECT_EQ(to_hex(Bytes{}), "");
}

}  // namespace
}  // namespace testkit::localservice
