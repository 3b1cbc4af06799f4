// Provider, hashes, HKDF, chain steps and XEdDSA.
#include <gtest/gtest.h>

#include <sodium.h>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/crypto/hash.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/keys.h"

namespace ferrule::ferrobase::libsignal {
namespace {

using core::Bytes;
using core::ByteView;
using core::CryptoProviderError;

Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

const auto& provider() { return crypto::crypto_provider(); }
std::array<std::uint8_t, 32> key32(std::uint8_t v) {
  std::array<std::uint8_t, 32> k{};
  k.fill(v);
  return k;
}
std::array<std::uint8_t, 16> iv16(std::uint8_t v) {
  std::array<std::uint8_t, 16> k{};
  k.fill(v);
  return k;
}

TEST(ProviderTest, CbcSizesAndPadding) {
  Bytes out;
  ASSERT_TRUE(provider().aes256_cbc_encrypt(key32(1), iv16(2), ByteView{}, out).has_value());
  EXPECT_EQ(out.size(), 16u);
  out.clear();
  const Bytes sixteen(16, 7);
  ASSERT_TRUE(provider().aes256_cbc_encrypt(key32(1), iv16(2), sixteen, out).has_value());
  EXPECT_EQ(out.size(), 32u);
  Bytes plain{9};
  ASSERT_TRUE(provider().aes256_cbc_decrypt(key32(1), iv16(2), out, plain).has_value());
  EXPECT_EQ(plain, sixteen);

  Bytes untouched{1, 2, 3};
  EXPECT_EQ(provider().aes256_cbc_decrypt(key32(1), iv16(2), Bytes{}, untouched).error(), CryptoProviderError::BadInput);
  EXPECT_EQ(provider().aes256_cbc_decrypt(key32(1), iv16(2), Bytes(17), untouched).error(), CryptoProviderError::BadInput);
  EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
}

TEST(ProviderTest, CbcRejectsBadPadding) {
  // Encrypt raw blocks whose last byte is 0 / 17 / inconsistent padding.
  for (const Bytes& last : {Bytes(16, 0), Bytes(16, 17), [] { Bytes b(16, 3); b[14] = 2; return b; }()}) {
    Bytes ct;
    ASSERT_TRUE(provider().aes256_cbc_encrypt(key32(1), iv16(0), last, ct).has_value());
    ct.resize(16);  // drop the padding block: the first block now ends the text
    Bytes out;
    EXPECT_EQ(provider().aes256_cbc_decrypt(key32(1), iv16(0), ct, out).error(), CryptoProviderError::BadInput);
  }
}

TEST(ProviderTest, GcmKnownAnswerAndTamper) {
  // NIST SP 800-38D test case 13: zero key, zero nonce, empty text.
  std::array<std::uint8_t, 32> zero{};
  std::array<std::uint8_t, 12> nonce{};
  Bytes out;
  ASSERT_TRUE(provider().aes256_gcm_encrypt(zero, nonce, ByteView{}, ByteView{}, out).has_value());
  EXPECT_EQ(out, hex("530f8afbc74536b9a963b4f1c4cb738b"));
  Bytes plain;
  ASSERT_TRUE(provider().aes256_gcm_decrypt(zero, nonce, ByteView{}, out, plain).has_value());
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(provider().aes256_gcm_decrypt(zero, nonce, ByteView{}, Bytes(15), plain).error(), CryptoProviderError::BadInput);

  Bytes sealed;
  const Bytes text(40, 5);
  ASSERT_TRUE(provider().aes256_gcm_encrypt(key32(3), nonce, Bytes{1, 2}, text, sealed).has_value());
  for (std::size_t pos : {std::size_t{0}, sealed.size() - 1}) {
    Bytes bad = sealed;
    bad[pos] ^= 1;
    Bytes keep{7, 7};
    EXPECT_EQ(provider().aes256_gcm_decrypt(key32(3), nonce, Bytes{1, 2}, bad, keep).error(), CryptoProviderError::AuthFailed);
    EXPECT_EQ(keep.size(), 2u);
  }
  Bytes in_place = sealed;
  crypto::VectorAeadBuffer buffer(in_place);
  auto cipher = provider().aes256_gcm_cipher(key32(3)).value();
  ASSERT_TRUE(cipher->decrypt_in_place(nonce, Bytes{1, 2}, buffer).has_value());
  EXPECT_EQ(in_place, text);
}

TEST(ProviderTest, X25519ClampsAndMatchesRfc7748) {
  const auto scalar = hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  const auto u = hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  std::array<std::uint8_t, 32> s{}, pu{};
  std::copy(scalar.begin(), scalar.end(), s.begin());
  std::copy(u.begin(), u.end(), pu.begin());
  const auto out = provider().calculate_agreement(s, pu).value();
  EXPECT_EQ(Bytes(out.begin(), out.end()), hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));
  s[0] |= 0x07;
  EXPECT_EQ(provider().calculate_agreement(s, pu).value(), out);
}

TEST(HashTest, MacNamesAndSizes) {
  EXPECT_EQ(crypto::hmac_new("HmacSha1", Bytes{1})->finalize().size(), 20u);
  EXPECT_EQ(crypto::hmac_new("HMACSha512", Bytes{1})->finalize().size(), 64u);
  for (const char* bad : {"hmacsha256", "HMAC-Sha256", ""}) {
    auto r = crypto::hmac_new(bad, Bytes{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), std::string("\"unknown MAC algorithm ") + bad + "\"");
  }
  auto sha1 = crypto::hmac_new("HmacSha1", Bytes{1}).value();
  EXPECT_EQ(sha1.finalize_sha256().error().name, "Expected HmacSha256 for finalize_sha256_array");
  crypto::Digest d(crypto::HashAlgorithm::Sha1);
  EXPECT_EQ(crypto::finalize_sha256_array(d).error().algorithm_kind, "digest");
}

TEST(HashTest, HmacRfc4231AndKeyHandling) {
  // RFC 4231 test case 2.
  auto mac = crypto::hmac_new("HmacSha256", Bytes{'J', 'e', 'f', 'e'}).value();
  const std::string data = "what do ya want for nothing?";
  mac.update(ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  EXPECT_EQ(mac.finalize(), hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
  // Finalising again without input gives the tag of the empty message.
  const auto empty_tag = mac.finalize();
  EXPECT_EQ(mac.finalize(), empty_tag);
  // A key longer than the block equals its digest as key.
  const Bytes long_key(100, 0x5A);
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), long_key.data(), long_key.size());
  EXPECT_EQ(provider().hmac_sha256(long_key, Bytes{1, 2}), provider().hmac_sha256(digest, Bytes{1, 2}));
  // The zero-salt state equals HMAC keyed with 32 zero bytes.
  auto zero = crypto::zero_salt_hmac();
  zero.update(Bytes{4, 5});
  const auto keyed = provider().hmac_sha256(Bytes(32, 0), Bytes{4, 5});
  EXPECT_EQ(zero.finalize(), Bytes(keyed.begin(), keyed.end()));
}

TEST(KdfTest, HkdfRfc5869Case1) {
  const Bytes ikm(22, 0x0b);
  const auto salt = hex("000102030405060708090a0b0c");
  const auto info = hex("f0f1f2f3f4f5f6f7f8f9");
  const auto prk = protocol::hkdf_extract(ByteView(salt), ikm);
  Bytes okm(42);
  protocol::hkdf_expand(prk, info, okm.data(), okm.size());
  EXPECT_EQ(okm, hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
}

TEST(KdfTest, ChainStepsAndOverflow) {
  protocol::ChainKey ck;
  ck.key.bytes = key32(9);
  ck.index = 4294967294u;
  auto step = protocol::step_with_message_keys(ck).value();
  EXPECT_EQ(step.second.index, 4294967295u);
  EXPECT_EQ(step.first.counter, 4294967294u);
  EXPECT_EQ(step.first.seed.bytes, provider().hmac_sha256(key32(9), Bytes{1}));
  EXPECT_EQ(step.second.key.bytes, provider().hmac_sha256(key32(9), Bytes{2}));
  auto overflow = protocol::step_with_message_keys(step.second);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().message(),
            "invalid state for call to step_with_message_keys to succeed: chain key index overflow (u32::MAX)");
  protocol::SenderChainKey sck;
  sck.iteration = 4294967295u;
  EXPECT_EQ(protocol::sender_chain_key_step(sck).error().message(),
            "invalid state for call to sender_chain_key_step to succeed: Sender chain is too long");
}

TEST(KdfTest, StoredMessageKeysOfWrongLengthBecomeZeros) {
  protocol::StoredMessageKey st;
  st.cipher_key = Bytes(31, 1);
  st.mac_key = Bytes(32, 2);
  const auto keys = protocol::into_message_keys(st);
  EXPECT_EQ(keys.cipher_key.bytes, (std::array<std::uint8_t, 32>{}));
  EXPECT_EQ(keys.mac_key.bytes, key32(2));
  EXPECT_EQ(keys.counter, 0u);
}

TEST(KdfTest, ScratchBufferRecycling) {
  protocol::ScratchBuffer big;
  big.bytes().reserve(20000);
  for (int i = 0; i < 99; ++i) big.recycle();
  EXPECT_GE(big.bytes().capacity(), 20000u);
  big.recycle();
  EXPECT_EQ(big.bytes().capacity(), 1024u);
  protocol::ScratchBuffer mid;
  mid.bytes().reserve(3000);
  mid.bytes().push_back(1);
  for (int i = 0; i < 100; ++i) mid.recycle();
  EXPECT_GE(mid.bytes().capacity(), 3000u);
}

TEST(XeddsaTest, SignVerifyAndEdgeCases) {
  core::ChaChaRandom rng(std::array<std::uint8_t, 32>{3});
  const crypto::CurvePrivateKey priv(key32(0x77));
  const crypto::CurvePublicKey pub(priv.public_key());
  const Bytes message{'h', 'e', 'l', 'l', 'o', ' ', 'x', 'e', 'd'};
  const ByteView whole[] = {message};
  const auto a = crypto::xeddsa_sign(priv, whole, rng);
  const auto b = crypto::xeddsa_sign(priv, whole, rng);
  EXPECT_NE(a, b);
  EXPECT_TRUE(pub.verify(whole, a));
  EXPECT_TRUE(pub.verify(whole, b));
  const ByteView pieces[] = {ByteView(message).first(3), ByteView(message).subspan(3, 0), ByteView(message).subspan(3)};
  EXPECT_TRUE(pub.verify(pieces, a));
  for (std::uint8_t bits : {0x20, 0x40, 0x80}) {
    auto bad = a;
    bad[63] ^= bits;
    EXPECT_FALSE(pub.verify(whole, bad)) << int(bits);
  }
  auto wrong_r = a;
  wrong_r[0] ^= 1;
  EXPECT_FALSE(pub.verify(whole, wrong_r));
  // u = p - 1 has no Edwards form.
  std::array<std::uint8_t, 32> minus_one{};
  minus_one.fill(0xFF);
  minus_one[0] = 0xEC;
  minus_one[31] = 0x7F;
  const crypto::CurvePublicKey none(minus_one);
  EXPECT_FALSE(none.edwards(0).has_value());
  EXPECT_FALSE(none.verify(whole, a));
  auto other = priv.public_key();
  other[31] ^= 1;
  EXPECT_FALSE(crypto::CurvePublicKey(other) == pub);
  EXPECT_TRUE(crypto::CurvePublicKey(priv.public_key()) == pub);
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal
