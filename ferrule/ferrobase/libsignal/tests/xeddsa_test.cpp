// XEdDSA verification against libsodium's Ed25519 (an independent signer
// and key conversion), and a table of tampered signatures and keys that
// must be refused.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"

namespace ferrule::ferrobase::libsignal {
namespace {

using core::ByteView;
using crypto::CurvePublicKey;
using crypto::Signature;
using U = std::array<std::uint8_t, 32>;

/// The group order l, little-endian.
constexpr U kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
/// p = 2^255 - 19, little-endian.
constexpr U kP = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

U add_le(const U& a, const U& b) {
  U out{};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = a[i] + b[i] + carry;
    out[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return out;
}

U small(std::uint8_t v) {
  U u{};
  u[0] = v;
  return u;
}

/// An Ed25519 key pair from libsodium and its Montgomery form.
struct EdKey {
  std::array<std::uint8_t, 32> ed_public{};
  std::array<std::uint8_t, 64> ed_secret{};
  U u{};
  explicit EdKey(std::uint8_t seed_byte) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(ed_public.data(), ed_secret.data(), seed.data());
    EXPECT_EQ(crypto_sign_ed25519_pk_to_curve25519(u.data(), ed_public.data()), 0);
  }
  /// An Ed25519 signature with the sign of A carried in bit 7 of byte 63:
  /// exactly an XEdDSA signature for the key u.
  [[nodiscard]] Signature sign(ByteView message) const {
    Signature sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), ed_secret.data());
    sig[63] = static_cast<std::uint8_t>(sig[63] | (ed_public[31] & 0x80));
    return sig;
  }
};

bool verify(const U& u, ByteView message, const Signature& sig) {
  return crypto::verify_signature(CurvePublicKey(u), message, sig);
}

TEST(XeddsaConversionTest, EdwardsFormMatchesLibsodiumForManyKeys) {
  for (int i = 1; i <= 64; ++i) {
    const EdKey key(static_cast<std::uint8_t>(i));
    const CurvePublicKey pub(key.u);
    const unsigned sign = key.ed_public[31] >> 7;
    const auto& form = pub.edwards(sign);
    ASSERT_TRUE(form.has_value()) << i;
    EXPECT_EQ(form->compressed, key.ed_public) << i;
    const auto& other = pub.edwards(sign ^ 1);
    ASSERT_TRUE(other.has_value());
    auto flipped = key.ed_public;
    flipped[31] ^= 0x80;
    EXPECT_EQ(other->compressed, flipped) << i;
  }
}

TEST(XeddsaConversionTest, UndefinedAndOutOfRangeCoordinatesHaveNoForm) {
  const U minus_one = add_le(kP, U{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});  // p - 1 (mod 2^256)
  const EdKey key(7);
  U top_bit = key.u;
  top_bit[31] |= 0x80;
  const struct {
    const char* name;
    U u;
  } cases[] = {
      {"u = p - 1", minus_one},
      {"u = p", kP},
      {"u = p + 1", add_le(kP, small(1))},
      {"u = p + u of a real key", add_le(kP, key.u)},
      {"bit 255 set on a real key", top_bit},
      {"all bits set", U{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    const CurvePublicKey pub(c.u);
    EXPECT_FALSE(pub.edwards(0).has_value()) << c.name;
    EXPECT_FALSE(pub.edwards(1).has_value()) << c.name;
  }
}

TEST(XeddsaVerifyTest, AcceptsIndependentSignaturesAndMessagePieces) {
  const std::string text = "a message split in pieces";
  const ByteView whole(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (int i = 1; i <= 16; ++i) {
    const EdKey key(static_cast<std::uint8_t>(100 + i));
    const Signature sig = key.sign(whole);
    EXPECT_TRUE(verify(key.u, whole, sig)) << i;
    const ByteView pieces[] = {whole.first(5), whole.subspan(5, 0), whole.subspan(5, 7), whole.subspan(12)};
    EXPECT_TRUE(CurvePublicKey(key.u).verify(pieces, sig)) << i;
  }
  // The empty message.
  const EdKey key(3);
  EXPECT_TRUE(verify(key.u, ByteView(), key.sign(ByteView())));
}

TEST(XeddsaVerifyTest, OwnSignaturesVerifyWithLibsodiumToo) {
  core::ChaChaRandom rng(std::array<std::uint8_t, 32>{21});
  const crypto::CurvePrivateKey priv(std::array<std::uint8_t, 32>{1, 2, 3, 4});
  const std::array<std::uint8_t, 33> message{5, 6, 7};
  const ByteView pieces[] = {message};
  const Signature sig = crypto::xeddsa_sign(priv, pieces, rng);
  Signature ed25519 = sig;
  ed25519[63] &= 0x7F;
  EXPECT_EQ(crypto_sign_verify_detached(ed25519.data(), message.data(), message.size(), priv.edwards_public().data()),
            0);
  EXPECT_TRUE(verify(priv.public_key(), message, sig));
}

/// Every row must be refused; the untampered signature of the same key and
/// message is accepted (checked first).
TEST(XeddsaVerifyTest, TamperedSignaturesAndKeysAreRefused) {
  const EdKey key(42);
  const EdKey other(43);
  const std::array<std::uint8_t, 33> message{0x05, 9, 9, 9};
  const Signature good = key.sign(message);
  ASSERT_TRUE(verify(key.u, message, good));

  auto with = [&](auto change) {
    Signature s = good;
    change(s);
    return s;
  };
  // s + l: the same scalar, not reduced (the sign bit kept in place).
  const Signature s_plus_l = with([&](Signature& s) {
    U scalar{};
    std::copy(s.begin() + 32, s.end(), scalar.begin());
    scalar[31] &= 0x7F;
    const U bigger = add_le(scalar, kOrder);
    std::copy(bigger.begin(), bigger.end(), s.begin() + 32);
    s[63] = static_cast<std::uint8_t>((s[63] & 0x7F) | (good[63] & 0x80));
  });
  Signature identity_r{};
  identity_r[0] = 1;  // R = the neutral point, s = 0
  U top_bit = key.u;
  top_bit[31] |= 0x80;
  std::array<std::uint8_t, 34> longer{};
  std::copy(message.begin(), message.end(), longer.begin());

  const struct {
    const char* name;
    U u;
    Signature sig;
    ByteView message;
  } cases[] = {
      {"R first byte", key.u, with([](Signature& s) { s[0] ^= 0x01; }), message},
      {"R bit 254", key.u, with([](Signature& s) { s[31] ^= 0x40; }), message},
      {"R sign bit", key.u, with([](Signature& s) { s[31] ^= 0x80; }), message},
      {"s first byte", key.u, with([](Signature& s) { s[32] ^= 0x01; }), message},
      {"s byte 62", key.u, with([](Signature& s) { s[62] ^= 0x10; }), message},
      {"byte 63 bit 5", key.u, with([](Signature& s) { s[63] ^= 0x20; }), message},
      {"byte 63 bit 6", key.u, with([](Signature& s) { s[63] ^= 0x40; }), message},
      {"byte 63 bit 7 (other Edwards sign)", key.u, with([](Signature& s) { s[63] ^= 0x80; }), message},
      {"s + l (not reduced)", key.u, s_plus_l, message},
      {"all zero signature", key.u, Signature{}, message},
      {"all 0xFF signature", key.u, with([](Signature& s) { s.fill(0xFF); }), message},
      {"neutral R, s = 0", key.u, identity_r, message},
      {"message one byte shorter", key.u, good, ByteView(message).first(32)},
      {"message one byte longer", key.u, good, longer},
      {"empty message", key.u, good, ByteView()},
      {"another key", other.u, good, message},
      {"u + p (not reduced)", add_le(key.u, kP), good, message},
      {"bit 255 of u set", top_bit, good, message},
      {"u = 0 (order 2), neutral R", small(0), identity_r, message},
      {"u = 1 (order 4), neutral R", small(1), identity_r, message},
      {"u = p - 1", add_le(kP, U{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
       good, message},
  };
  for (const auto& c : cases) EXPECT_FALSE(verify(c.u, c.message, c.sig)) << c.name;
  // A changed byte, same length.
  std::array<std::uint8_t, 33> changed = message;
  changed[32] ^= 1;
  EXPECT_FALSE(verify(key.u, changed, good));
}

TEST(XeddsaVerifyTest, OneKeyObjectServesManyChecksAndThreads) {
  const EdKey key(77);
  const CurvePublicKey pub(key.u);
  const std::array<std::uint8_t, 3> a{1, 2, 3};
  const std::array<std::uint8_t, 3> b{4, 5, 6};
  const Signature sa = key.sign(a);
  const Signature sb = key.sign(b);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (!crypto::verify_signature(pub, a, sa) || !crypto::verify_signature(pub, b, sb)) ++failures;
        if (crypto::verify_signature(pub, a, sb)) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal
