#include "ferrule/ferrobase/noise/src/symmetric_state.h"

#include <string>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "ferrule/ferrobase/noise/src/handshake.h"
#include "ferrule/ferrobase/noise/tests/test_responder.h"

namespace ferrule::ferrobase::noise {
namespace {

Key32 key_from_hex(std::string_view hex) {
  Key32 key{};
  for (std::size_t i = 0; i < 32; ++i)
    key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return key;
}

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(NoiseKeysTest, X25519MatchesRfc7748) {
  const auto alice = NoiseKeyPair::from_private(
      key_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const auto bob = NoiseKeyPair::from_private(
      key_from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  EXPECT_EQ(alice.public_key,
            key_from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(bob.public_key, key_from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const auto shared = CryptoProvider::active().x25519_agree(alice.private_key, bob.public_key);
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, key_from_hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
}

TEST(NoiseKeysTest, GeneratedPairsAreClampedAndDistinct) {
  const auto a = generate_keypair();
  const auto b = generate_keypair();
  EXPECT_NE(a.private_key, b.private_key);
  EXPECT_EQ(a.private_key[0] & 0x07, 0);
  EXPECT_EQ(a.private_key[31] & 0xC0, 0x40);
  EXPECT_EQ(NoiseKeyPair::from_private(a.private_key).public_key, a.public_key);
}

TEST(NoiseKeysTest, LowOrderPeerGivesAllZeroSecret) {
  const auto own = generate_keypair();
  const Key32 zero_point{};
  const auto shared = CryptoProvider::active().x25519_agree(own.private_key, zero_point);
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, Key32{});
}

TEST(NonceTest, EightZeroBytesThenBigEndianCounter) {
  EXPECT_EQ(make_nonce(1), (Nonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(make_nonce(0x01020304), (Nonce{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
}

TEST(SymmetricStateTest, InitialHashOfShortAndLongNames) {
  const auto xx = SymmetricState::initialize(kXxProtocolName, {});
  Key32 padded{};
  std::copy(kXxProtocolName.begin(), kXxProtocolName.end(), padded.begin());
  // With an empty prologue h = SHA-256(h0); ck keeps h0.
  EXPECT_EQ(xx.chaining_key(), padded);
  EXPECT_EQ(padded[28], 0);
  EXPECT_EQ(xx.hash(), sha256(padded));

  const auto fallback = SymmetricState::initialize(kXxFallbackProtocolName, kPrologue);
  const auto name = bytes_of(kXxFallbackProtocolName);
  EXPECT_EQ(name.size(), 36u);
  EXPECT_EQ(fallback.chaining_key(), sha256(name));
  Bytes chained(fallback.chaining_key().begin(), fallback.chaining_key().end());
  chained.insert(chained.end(), kPrologue.begin(), kPrologue.end());
  EXPECT_EQ(fallback.hash(), sha256(chained));
}

TEST(SymmetricStateTest, HkdfIsRfc5869WithEmptyInfo) {
  const auto ck = key_from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes input(32, 0x42);
  for (const ByteView ikm : {ByteView(input), ByteView()}) {
    const auto [out1, out2] = noise_hkdf(ck, ikm);

    std::uint8_t expected[64];
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    std::uint8_t empty = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(ck.data()),
                                          ck.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, ikm.empty() ? &empty : const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_end(),
    };
    ASSERT_EQ(EVP_KDF_derive(ctx, expected, sizeof expected, params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    EXPECT_TRUE(std::equal(out1.begin(), out1.end(), expected));
    EXPECT_TRUE(std::equal(out2.begin(), out2.end(), expected + 32));
  }
}

TEST(SymmetricStateTest, EncryptThenDecryptChainsTheSameHash) {
  const auto own = generate_keypair();
  const auto peer = generate_keypair();
  auto sender = SymmetricState::initialize(kXxProtocolName, kPrologue);
  auto receiver = SymmetricState::initialize(kXxProtocolName, kPrologue);
  ASSERT_TRUE(sender.mix_key(own.private_key, peer.public_key));
  ASSERT_TRUE(receiver.mix_key(peer.private_key, own.public_key));
  EXPECT_EQ(sender.chaining_key(), receiver.chaining_key());

  const auto plaintext = bytes_of("hello noise");
  const auto sealed = sender.encrypt_and_hash(plaintext);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), plaintext.size() + 16);
  const auto opened = receiver.decrypt_and_hash(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plaintext);
  EXPECT_EQ(sender.hash(), receiver.hash());
  EXPECT_EQ(sender.counter(), 1u);
  EXPECT_EQ(receiver.counter(), 1u);

  // The second message uses nonce 1: replaying the first one fails.
  const auto replay = receiver.decrypt_and_hash(*sealed);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error(), NoiseError::decrypt(AeadErrorKind::AuthFailed));
}

TEST(SymmetricStateTest, DecryptFailures) {
  const Key32 key{1};
  auto state = SymmetricState::from_parts(Key32{}, Key32{}, key, 0);
  const auto short_input = state.decrypt_and_hash(Bytes(15, 0));
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error().debug(), "Decrypt(BadInput)");

  auto sealer = SymmetricState::from_parts(Key32{}, Key32{}, key, 0);
  auto sealed = sealer.encrypt_and_hash(bytes_of("x")).value();
  sealed[0] ^= 1;
  auto opener = SymmetricState::from_parts(Key32{}, Key32{}, key, 0);
  const auto tampered = opener.decrypt_and_hash(sealed);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().message(), "AES-GCM decryption failed");
}

TEST(SymmetricStateTest, CounterLimitRefusesAndKeepsCounter) {
  auto state = SymmetricState::from_parts(Key32{}, Key32{}, Key32{7}, kCounterLimit);
  const auto h = state.hash();
  const auto sealed = state.encrypt_and_hash(bytes_of("x"));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().message(), "counter exhausted: nonce would be reused after 2^32 messages");
  const auto opened = state.decrypt_and_hash(Bytes(20, 0));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), NoiseError::Kind::CounterExhausted);
  EXPECT_EQ(state.counter(), kCounterLimit);
  EXPECT_EQ(state.hash(), h);

  // One below the limit still works, once.
  auto last = SymmetricState::from_parts(Key32{}, Key32{}, Key32{7}, kCounterLimit - 1);
  EXPECT_TRUE(last.encrypt_and_hash(bytes_of("x")));
  EXPECT_FALSE(last.encrypt_and_hash(bytes_of("x")));
}

TEST(SymmetricStateTest, MixKeyRefusesWrongKeyLengths) {
  auto state = SymmetricState::initialize(kXxProtocolName, kPrologue);
  const Bytes short_key(31, 1);
  const Key32 good{};
  const auto own_short = state.mix_key(short_key, good);
  ASSERT_FALSE(own_short);
  EXPECT_EQ(own_short.error().message(),
            "Crypto operation failed: bad key length <31> for key with type <Djb>");
  const auto peer_long = state.mix_key(good, Bytes(33, 1));
  ASSERT_FALSE(peer_long);
  EXPECT_EQ(peer_long.error().text(), "bad key length <33> for key with type <Djb>");
}

TEST(TransportCipherTest, SealWithCounterMatchesIndependentGcm) {
  const auto [first, second] = noise_hkdf(Key32{3}, {});
  auto state = SymmetricState::from_parts(Key32{}, Key32{3}, Key32{}, 0);
  const auto keys = state.derive_keys();
  ASSERT_TRUE(keys);
  const auto plaintext = bytes_of("frame body");
  for (const std::uint32_t counter : {0u, 1u, 0xFFFFFFFEu}) {
    const auto sealed = seal_with_counter(*keys->send, counter, plaintext);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, testing::raw_seal(first, counter, plaintext));
    const auto opened =
        open_with_counter(*keys->receive, counter, testing::raw_seal(second, counter, plaintext));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plaintext);
  }
  // An empty plaintext gives the tag alone.
  EXPECT_EQ(seal_with_counter(*keys->send, 0, {})->size(), 16u);
  // Another counter does not open.
  EXPECT_FALSE(open_with_counter(*keys->send, 1, *seal_with_counter(*keys->send, 0, plaintext)));
}

}  // namespace
}  // namespace ferrule::ferrobase::noise
