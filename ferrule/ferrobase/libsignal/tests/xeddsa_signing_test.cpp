// XEdDSA signing with a lent random generator: every signature verifies
// with the engine's verification and with libsodium's Ed25519 check, the
// sign bit travels in the last byte, fresh randomness gives a fresh
// signature, and the signature equals one recomputed step by step with
// libsodium's scalar and point primitives from the same 64 random bytes.
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/crypto/xeddsa_signing.h"

namespace ferrule::ferrobase::libsignal {
namespace {

using crypto::CurveKeyPair;
using crypto::Signature;
using Bytes32 = std::array<std::uint8_t, 32>;

/// Hands out a fixed byte pattern, then repeats it.
class ScriptedRandom final : public core::RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void fill(std::uint8_t* out, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) out[i] = bytes_[next_++ % bytes_.size()];
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

CurveKeyPair key_pair_of(std::uint8_t seed) {
  CurveKeyPair pair;
  for (std::size_t i = 0; i < 32; ++i) pair.private_key[i] = static_cast<std::uint8_t>(seed * 31 + i * 17);
  pair.public_key = crypto::CurvePrivateKey(pair.private_key).public_key();
  return pair;
}

core::Bytes text_bytes(const std::string& text) { return core::Bytes(text.begin(), text.end()); }

/// The signature recomputed with libsodium from the raw private key bytes,
/// the message and the 64 random bytes z.
Signature reference_signature(const Bytes32& raw_private, const core::Bytes& message,
                              const std::array<std::uint8_t, 64>& z) {
  Bytes32 a = raw_private;
  a[0] &= 0xF8;
  a[31] = static_cast<std::uint8_t>((a[31] & 0x3F) | 0x40);
  Bytes32 big_a{};
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(big_a.data(), a.data()), 0);

  std::vector<std::uint8_t> r_input(32, 0xFF);
  r_input[0] = 0xFE;
  r_input.insert(r_input.end(), a.begin(), a.end());
  r_input.insert(r_input.end(), message.begin(), message.end());
  r_input.insert(r_input.end(), z.begin(), z.end());
  std::uint8_t digest[64];
  crypto_hash_sha512(digest, r_input.data(), r_input.size());
  Bytes32 r{};
  crypto_core_ed25519_scalar_reduce(r.data(), digest);

  Signature sig{};
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(sig.data(), r.data()), 0);
  std::vector<std::uint8_t> h_input(sig.begin(), sig.begin() + 32);
  h_input.insert(h_input.end(), big_a.begin(), big_a.end());
  h_input.insert(h_input.end(), message.begin(), message.end());
  crypto_hash_sha512(digest, h_input.data(), h_input.size());
  Bytes32 h{};
  crypto_core_ed25519_scalar_reduce(h.data(), digest);

  std::uint8_t wide_a[64] = {};
  std::memcpy(wide_a, a.data(), 32);
  Bytes32 a_mod{};
  crypto_core_ed25519_scalar_reduce(a_mod.data(), wide_a);
  Bytes32 ha{};
  crypto_core_ed25519_scalar_mul(ha.data(), h.data(), a_mod.data());
  crypto_core_ed25519_scalar_add(sig.data() + 32, ha.data(), r.data());
  sig[63] = static_cast<std::uint8_t>((sig[63] & 0x7F) | (big_a[31] & 0x80));
  return sig;
}

bool verifies(const CurveKeyPair& pair, const core::Bytes& message, const Signature& sig) {
  return crypto::verify_signature(crypto::CurvePublicKey(pair.public_key), message, sig);
}

TEST(XeddsaSigningTest, EqualsTheStepByStepRecomputationAndVerifies) {
  ASSERT_GE(sodium_init(), 0);
  const std::string messages[] = {"", "a", "signed pre-key 0x05...", std::string(1000, 'm')};
  for (std::uint8_t seed = 1; seed <= 12; ++seed) {
    const auto pair = key_pair_of(seed);
    for (const auto& text : messages) {
      const auto message = text_bytes(text);
      std::array<std::uint8_t, 64> z{};
      for (std::size_t i = 0; i < z.size(); ++i) z[i] = static_cast<std::uint8_t>(seed + 3 * i + text.size());
      ScriptedRandom random(std::vector<std::uint8_t>(z.begin(), z.end()));
      const Signature sig = crypto::calculate_signature(pair, message, random);
      EXPECT_EQ(sig, reference_signature(pair.private_key, message, z)) << "seed " << int(seed);
      EXPECT_TRUE(verifies(pair, message, sig)) << "seed " << int(seed);
    }
  }
}

TEST(XeddsaSigningTest, TheLastByteCarriesTheEdwardsSignBit) {
  int negative = 0;
  for (std::uint8_t seed = 0; seed < 32; ++seed) {
    const auto pair = key_pair_of(seed);
    const auto edwards = crypto::CurvePrivateKey(pair.private_key).edwards_public();
    ScriptedRandom random({seed, 1, 2, 3});
    const auto sig = crypto::calculate_signature(pair, text_bytes("m"), random);
    EXPECT_EQ(sig[63] & 0x80, edwards[31] & 0x80) << "seed " << int(seed);
    negative += (edwards[31] & 0x80) != 0;
    // libsodium's own Ed25519 check accepts it against the Edwards key.
    Signature ed = sig;
    ed[63] &= 0x7F;
    const auto message = text_bytes("m");
    EXPECT_EQ(crypto_sign_ed25519_verify_detached(ed.data(), message.data(), message.size(), edwards.data()), 0);
  }
  EXPECT_GT(negative, 0) << "the table must cover both signs";
  EXPECT_LT(negative, 32) << "the table must cover both signs";
}

TEST(XeddsaSigningTest, FreshRandomnessGivesADifferentSignatureThatAlsoVerifies) {
  const auto pair = key_pair_of(7);
  const auto message = text_bytes("same message");
  core::OsRandom random;
  const auto first = crypto::calculate_signature(pair, message, random);
  const auto second = crypto::calculate_signature(pair, message, random);
  EXPECT_NE(first, second);
  EXPECT_TRUE(verifies(pair, message, first));
  EXPECT_TRUE(verifies(pair, message, second));
  auto tampered = first;
  tampered[10] ^= 1;
  EXPECT_FALSE(verifies(pair, message, tampered));
  EXPECT_FALSE(verifies(key_pair_of(8), message, first));
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal
