#include "ferrule/ferrobase/noise/src/symmetric_state.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::noise {
namespace {

Key32 hmac_sha256(ByteView key, ByteView data) {
  Key32 out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  return out;
}

void wipe(Key32& key) noexcept {
  sodium_memzero(key.data(), key.size());
}

}  // namespace

// [SECTION] Keys and nonces

NoiseKeyPair::~NoiseKeyPair() {
  wipe(private_key);
}

void clamp_private_key(Key32& key) noexcept {
  key[0] &= 0xF8;
  key[31] &= 0x3F;
  key[31] |= 0x40;
}

NoiseKeyPair NoiseKeyPair::from_private(const Key32& private_key) {
  NoiseKeyPair pair;
  pair.private_key = private_key;
  clamp_private_key(pair.private_key);
  ensure_sodium_ready();
  crypto_scalarmult_curve25519_base(pair.public_key.data(), pair.private_key.data());
  return pair;
}

NoiseKeyPair generate_keypair() {
  ensure_sodium_ready();
  Key32 secret{};
  randombytes_buf(secret.data(), secret.size());
  auto pair = NoiseKeyPair::from_private(secret);
  wipe(secret);
  return pair;
}

Nonce make_nonce(std::uint32_t counter) noexcept {
  Nonce nonce{};
  nonce[8] = static_cast<std::uint8_t>(counter >> 24);
  nonce[9] = static_cast<std::uint8_t>(counter >> 16);
  nonce[10] = static_cast<std::uint8_t>(counter >> 8);
  nonce[11] = static_cast<std::uint8_t>(counter);
  return nonce;
}

Key32 sha256(ByteView data) {
  Key32 out{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

std::pair<Key32, Key32> noise_hkdf(const Key32& chaining_key, ByteView input) {
  auto temp = hmac_sha256(chaining_key, input);
  const std::uint8_t one = 0x01;
  auto out1 = hmac_sha256(temp, ByteView(&one, 1));
  std::uint8_t second_input[33];
  std::memcpy(second_input, out1.data(), 32);
  second_input[32] = 0x02;
  auto out2 = hmac_sha256(temp, second_input);
  wipe(temp);
  sodium_memzero(second_input, sizeof second_input);
  return {out1, out2};
}

// [SECTION] SymmetricState

SymmetricState::~SymmetricState() {
  wipe(ck_);
  wipe(k_);
}

SymmetricState SymmetricState::initialize(std::string_view protocol_name, ByteView prologue) {
  SymmetricState state;
  if (protocol_name.size() <= 32) {
    std::copy(protocol_name.begin(), protocol_name.end(), state.h_.begin());
  } else {
    state.h_ =
        sha256(ByteView(reinterpret_cast<const std::uint8_t*>(protocol_name.data()), protocol_name.size()));
  }
  state.ck_ = state.h_;
  state.mix_hash(prologue);
  return state;
}

SymmetricState SymmetricState::from_parts(const Key32& hash, const Key32& chaining_key,
                                          const Key32& cipher_key, std::uint32_t counter) {
  SymmetricState state;
  state.h_ = hash;
  state.ck_ = chaining_key;
  state.k_ = cipher_key;
  state.n_ = counter;
  return state;
}

void SymmetricState::mix_hash(ByteView data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int length = 0;
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, h_.data(), h_.size());
  EVP_DigestUpdate(ctx, data.data(), data.size());
  EVP_DigestFinal_ex(ctx, h_.data(), &length);
  EVP_MD_CTX_free(ctx);
}

std::expected<void, HandshakeError> SymmetricState::mix_key(ByteView own_private, ByteView peer_public) {
  for (const auto key : {own_private, peer_public}) {
    if (key.size() != 32) {
      return std::unexpected(HandshakeError::crypto(
          fmt::format("bad key length <{}> for key with type <{}>", key.size(), "Djb")));
    }
  }
  Key32 secret{};
  Key32 peer{};
  std::copy(own_private.begin(), own_private.end(), secret.begin());
  std::copy(peer_public.begin(), peer_public.end(), peer.begin());
  clamp_private_key(secret);
  auto shared = CryptoProvider::active().x25519_agree(secret, peer);
  wipe(secret);
  if (!shared) {
    return std::unexpected(HandshakeError::crypto("the active crypto provider failed the key agreement"));
  }
  n_ = 0;
  auto [ck, k] = noise_hkdf(ck_, *shared);
  wipe(*shared);
  ck_ = ck;
  k_ = k;
  wipe(ck);
  wipe(k);
  return {};
}

std::expected<Bytes, NoiseError> SymmetricState::encrypt_and_hash(ByteView plaintext) {
  if (n_ == kCounterLimit) return std::unexpected(NoiseError::counter_exhausted());
  const auto nonce = make_nonce(n_);
  ++n_;
  Bytes out;
  out.reserve(plaintext.size() + kTagLength);
  ORVO_TRY_VOID_MAP(CryptoProvider::active().aes_gcm_seal(k_, nonce, h_, plaintext, out), NoiseError::encrypt);
  mix_hash(out);
  return out;
}

std::expected<Bytes, NoiseError> SymmetricState::decrypt_and_hash(ByteView ciphertext) {
  if (n_ == kCounterLimit) return std::unexpected(NoiseError::counter_exhausted());
  const auto nonce = make_nonce(n_);
  ++n_;
  Bytes out;
  if (ciphertext.size() > kTagLength) out.reserve(ciphertext.size() - kTagLength);
  ORVO_TRY_VOID_MAP(CryptoProvider::active().aes_gcm_open(k_, nonce, h_, ciphertext, out), NoiseError::decrypt);
  mix_hash(ciphertext);
  return out;
}

std::expected<TransportKeys, NoiseError> SymmetricState::derive_keys() const {
  auto [first, second] = noise_hkdf(ck_, {});
  const auto& provider = CryptoProvider::active();
  auto send = provider.aes256_gcm_cipher(first);
  auto receive = provider.aes256_gcm_cipher(second);
  wipe(first);
  wipe(second);
  ORVO_TRY_MAP(send_cipher, std::move(send), NoiseError::encrypt);
  ORVO_TRY_MAP(receive_cipher, std::move(receive), NoiseError::encrypt);
  return TransportKeys{std::move(send_cipher), std::move(receive_cipher)};
}

// [SECTION] Transport frames

std::expected<Bytes, NoiseError> seal_with_counter(const Aes256GcmCipher& cipher, std::uint32_t counter,
                                                   ByteView plaintext) {
  ORVO_TRY_MAP(sealed, cipher.seal_copy(make_nonce(counter), {}, plaintext), NoiseError::encrypt);
  return sealed;
}

std::expected<Bytes, NoiseError> open_with_counter(const Aes256GcmCipher& cipher, std::uint32_t counter,
                                                   ByteView ciphertext) {
  ORVO_TRY_MAP(opened, cipher.open_copy(make_nonce(counter), {}, ciphertext), NoiseError::decrypt);
  return opened;
}

}  // namespace ferrule::ferrobase::noise
