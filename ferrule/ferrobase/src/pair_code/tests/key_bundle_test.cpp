#include "ferrule/ferrobase/src/pair_code/key_bundle.h"

#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/pair_code/ephemeral_wrap.h"
#include "ferrule/ferrobase/src/pair_code/tests/test_bytes.h"
#include "testkit/localservice/fake_phone.h"

namespace ferrule::ferrobase::pair_code {
namespace {

using test::array_from_hex;
using test::filled;
using test::from_hex;

// Computed with pyca/cryptography (X25519, HKDF-SHA256, AES-256-GCM): the
// private keys are 32 bytes of 1 (companion ephemeral), 2 (companion
// identity), 3 (primary ephemeral) and 4 (primary identity); the random
// value is 32 bytes of 5, the salt 32 bytes of 6, the nonce 12 bytes of 7.
constexpr std::string_view kCompanionEphemeralPub = "a4e09292b651c278b9772c569f5fa9bb13d906b46ab68c9df9dc2b4409f8a209";
constexpr std::string_view kCompanionIdentityPub = "ce8d3ad1ccb633ec7b70c17814a5c76ecd029685050d344745ba05870e587d59";
constexpr std::string_view kPrimaryEphemeralPub = "5dfedd3b6bd47f6fa28ee15d969d5bb0ea53774d488bdaf9df1c6e0124b3ef22";
constexpr std::string_view kPrimaryIdentityPub = "ac01b2209e86354fb853237b5de0f4fab13c7fcbf433a61c019369617fecf10b";
constexpr std::string_view kAdvSecret = "b51de1632a08e5e391ab82c70c77f3ec005aaf4074fcffc34ab5a97b6d9813b5";
constexpr std::string_view kWrappedBundle =
    "0606060606060606060606060606060606060606060606060606060606060606070707070707070707070707"
    "4b0f0574d0522f1f80d1861e34fa50cd2fec892ad85756d6c5daf41019570bfe9bdb191381f2ace294da2ffd4617714f"
    "1c89f9184fe87545c2ee7d05b0be041ce500953039759b4e1de368746bc3a2d2cbb4c87b02c2b4bd31060c17d5f41ef5"
    "2d59a5d8f52bc4dc4e3f0ba2a94fa3f5";

KeyPair pair_of(std::string_view public_hex, std::uint8_t private_fill) {
  KeyPair pair;
  pair.public_key = array_from_hex<32>(public_hex);
  pair.private_key = libsignal::core::Key32(filled<32>(private_fill));
  return pair;
}

TEST(KeyBundle, MatchesTheFixedVector) {
  test::ScriptedRandom random({std::vector<std::uint8_t>(32, 5), std::vector<std::uint8_t>(32, 6),
                               std::vector<std::uint8_t>(12, 7)});
  const auto bundle = make_key_bundle(pair_of(kCompanionEphemeralPub, 1), array_from_hex<32>(kPrimaryEphemeralPub),
                                      array_from_hex<32>(kPrimaryIdentityPub), pair_of(kCompanionIdentityPub, 2),
                                      random);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  EXPECT_EQ(random.mismatches, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(bundle->wrapped.begin(), bundle->wrapped.end()), from_hex(kWrappedBundle));
  EXPECT_EQ(bundle->adv_secret.bytes, array_from_hex<32>(kAdvSecret));
}

TEST(KeyBundle, FreshRandomnessGivesAnotherBundleAndSecret) {
  const auto companion_ephemeral = pair_of(kCompanionEphemeralPub, 1);
  const auto identity = pair_of(kCompanionIdentityPub, 2);
  const auto first = make_key_bundle(companion_ephemeral, array_from_hex<32>(kPrimaryEphemeralPub),
                                     array_from_hex<32>(kPrimaryIdentityPub), identity);
  const auto second = make_key_bundle(companion_ephemeral, array_from_hex<32>(kPrimaryEphemeralPub),
                                      array_from_hex<32>(kPrimaryIdentityPub), identity);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->wrapped.size(), kWrappedBundleLength);
  EXPECT_NE(first->wrapped, second->wrapped);
  EXPECT_NE(first->adv_secret.bytes, second->adv_secret.bytes);
}

TEST(KeyBundle, ThePhoneOpensItAndDerivesTheSameSecret) {
  namespace phone_side = testkit::localservice;
  auto phone = phone_side::FakePhone::create(phone_side::KeySource::from_seed("bundle"), 15551230001);
  auto random = libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  const auto ephemeral = KeyPair::generate(random);
  const auto identity = KeyPair::generate(random);

  const auto wrapped_ephemeral = wrap_ephemeral_pub(ephemeral.public_key, "7KQ2XN4M");
  const auto hello = phone.accept_code(wrapped_ephemeral, "7KQ2XN4M");
  ASSERT_TRUE(hello.has_value()) << hello.error().message();
  const auto primary_ephemeral = unwrap_ephemeral_pub(hello->wrapped_primary_ephemeral, "7KQ2XN4M");
  ASSERT_TRUE(primary_ephemeral.has_value());

  const auto bundle = make_key_bundle(ephemeral, *primary_ephemeral, hello->primary_identity_key, identity);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  const auto opened = phone.open_key_bundle(bundle->wrapped);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(opened->companion_identity_key, identity.public_key);
  EXPECT_EQ(opened->adv_secret, bundle->adv_secret.bytes);
}

TEST(KeyBundle, AWrongCodeOnThePhoneLeavesABundleItCannotOpen) {
  namespace phone_side = testkit::localservice;
  auto phone = phone_side::FakePhone::create(phone_side::KeySource::from_seed("bundle"), 15551230001);
  auto random = libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  const auto ephemeral = KeyPair::generate(random);
  const auto identity = KeyPair::generate(random);
  const auto hello = phone.accept_code(wrap_ephemeral_pub(ephemeral.public_key, "7KQ2XN4M"), "7KQ2XN4N");
  ASSERT_TRUE(hello.has_value());
  const auto primary_ephemeral = unwrap_ephemeral_pub(hello->wrapped_primary_ephemeral, "7KQ2XN4M");
  ASSERT_TRUE(primary_ephemeral.has_value());
  const auto bundle = make_key_bundle(ephemeral, *primary_ephemeral, hello->primary_identity_key, identity);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_FALSE(phone.open_key_bundle(bundle->wrapped).has_value());
}

TEST(KeyBundle, ALowOrderPrimaryKeyIsRefused) {
  // The all-zero key makes X25519 give the all-zero secret, which anyone
  // can compute: nothing may be sealed or derived from it.
  const auto by_ephemeral = make_key_bundle(pair_of(kCompanionEphemeralPub, 1), std::array<std::uint8_t, 32>{},
                                            array_from_hex<32>(kPrimaryIdentityPub), pair_of(kCompanionIdentityPub, 2));
  ASSERT_FALSE(by_ephemeral.has_value());
  EXPECT_EQ(by_ephemeral.error().kind(), PairCodeError::Kind::EphemeralKeyAgreement);
  EXPECT_EQ(by_ephemeral.error().message(), "ephemeral key agreement failed");

  const auto by_identity = make_key_bundle(pair_of(kCompanionEphemeralPub, 1), array_from_hex<32>(kPrimaryEphemeralPub),
                                           std::array<std::uint8_t, 32>{}, pair_of(kCompanionIdentityPub, 2));
  ASSERT_FALSE(by_identity.has_value());
  EXPECT_EQ(by_identity.error().kind(), PairCodeError::Kind::IdentityKeyAgreement);
}

}  // namespace
}  // namespace ferrule::ferrobase::pair_code
