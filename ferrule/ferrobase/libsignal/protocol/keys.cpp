#include "ferrule/ferrobase/libsignal/protocol/keys.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/detail/text_bytes.h"

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

constexpr std::string_view kRatchetInfo = "WhisperRatchet";
constexpr std::string_view kMessageKeysInfo = "WhisperMessageKeys";
constexpr std::string_view kGroupInfo = "WhisperGroup";

void wipe_opt(std::optional<Bytes>& b) {
  if (b) core::wipe(*b);
}

}  // namespace

StoredMessageKey::~StoredMessageKey() {
  wipe_opt(cipher_key);
  wipe_opt(mac_key);
  wipe_opt(iv);
  wipe_opt(seed);
}

std::uint32_t counter_of(const MessageKeySource& source) noexcept {
  if (const auto* s = std::get_if<SeedKey>(&source)) return s->counter;
  return std::get<StoredMessageKey>(source).index.value_or(0);
}

crypto::Mac hkdf_extract(const std::optional<ByteView>& salt, ByteView ikm) {
  std::array<std::uint8_t, 32> prk{};
  if (salt) {
    crypto::Mac mac(crypto::HashAlgorithm::Sha256, *salt);
    mac.update(ikm);
    mac.finalize_into(prk.data());
  } else {
    crypto::Mac mac = crypto::zero_salt_hmac();
    mac.update(ikm);
    mac.finalize_into(prk.data());
  }
  crypto::Mac state(crypto::HashAlgorithm::Sha256, prk);
  core::secure_wipe(prk.data(), prk.size());
  return state;
}

void hkdf_expand(const crypto::Mac& prk, ByteView info, std::uint8_t* out, std::size_t length) {
  if (length > 255 * 32) std::abort();
  crypto::Mac mac = prk;
  std::uint8_t t[32];
  std::size_t written = 0;
  for (unsigned n = 1; written < length; ++n) {
    if (n > 1) mac.update(ByteView(t, 32));
    mac.update(info);
    mac.update(static_cast<std::uint8_t>(n));
    mac.finalize_into(t);
    const std::size_t take = std::min<std::size_t>(32, length - written);
    std::memcpy(out + written, t, take);
    written += take;
  }
  core::secure_wipe(t, sizeof(t));
}

std::expected<std::pair<Key32, ChainKey>, SignalError> root_key_step(const Key32& root_key,
                                                                     const std::array<std::uint8_t, 32>& their_public,
                                                                     const Key32& our_private) {
  auto shared = crypto::crypto_provider().calculate_agreement(our_private.bytes, their_public);
  if (!shared) return std::unexpected(SignalError::key_agreement_failed(shared.error()));
  const auto prk = hkdf_extract(root_key.view(), ByteView(shared->data(), 32));
  core::secure_wipe(shared->data(), 32);
  std::uint8_t okm[64];
  hkdf_expand(prk, detail::text_bytes(kRatchetInfo), okm, sizeof(okm));
  std::pair<Key32, ChainKey> result;
  std::memcpy(result.first.data(), okm, 32);
  std::memcpy(result.second.key.data(), okm + 32, 32);
  result.second.index = 0;
  core::secure_wipe(okm, sizeof(okm));
  return result;
}

std::expected<std::pair<SeedKey, ChainKey>, SignalError> step_with_message_keys(const ChainKey& chain) {
  if (chain.index == 0xFFFFFFFFu)
    return std::unexpected(SignalError::invalid_state("step_with_message_keys", "chain key index overflow (u32::MAX)"));
  crypto::Mac keyed(crypto::HashAlgorithm::Sha256, chain.key.view());
  crypto::Mac second = keyed;
  std::pair<SeedKey, ChainKey> out;
  keyed.update(std::uint8_t{0x01});
  keyed.finalize_into(out.first.seed.data());
  out.first.counter = chain.index;
  second.update(std::uint8_t{0x02});
  second.finalize_into(out.second.key.data());
  out.second.index = chain.index + 1;
  return out;
}

Key32 next_chain_key(const Key32& key) {
  const std::uint8_t two = 0x02;
  Key32 next;
  next.bytes = crypto::crypto_provider().hmac_sha256(key.view(), ByteView(&two, 1));
  return next;
}

MessageKeys derive_message_keys(const Key32& seed, std::uint32_t counter) {
  const auto prk = hkdf_extract(std::nullopt, seed.view());
  std::uint8_t okm[80];
  hkdf_expand(prk, detail::text_bytes(kMessageKeysInfo), okm, sizeof(okm));
  MessageKeys keys;
  std::memcpy(keys.cipher_key.data(), okm, 32);
  std::memcpy(keys.mac_key.data(), okm + 32, 32);
  std::memcpy(keys.iv.data(), okm + 64, 16);
  keys.counter = counter;
  core::secure_wipe(okm, sizeof(okm));
  return keys;
}

MessageKeys into_message_keys(const MessageKeySource& source) {
  if (const auto* s = std::get_if<SeedKey>(&source)) return derive_message_keys(s->seed, s->counter);
  const auto& st = std::get<StoredMessageKey>(source);
  MessageKeys keys;
  if (st.cipher_key && st.cipher_key->size() == 32) std::memcpy(keys.cipher_key.data(), st.cipher_key->data(), 32);
  if (st.mac_key && st.mac_key->size() == 32) std::memcpy(keys.mac_key.data(), st.mac_key->data(), 32);
  if (st.iv && st.iv->size() == 16) std::memcpy(keys.iv.data(), st.iv->data(), 16);
  keys.counter = st.index.value_or(0);
  return keys;
}

std::expected<std::pair<Key32, SenderChainKey>, SignalError> sender_chain_key_step(const SenderChainKey& chain) {
  if (chain.iteration == 0xFFFFFFFFu)
    return std::unexpected(SignalError::invalid_state("sender_chain_key_step", "Sender chain is too long"));
  crypto::Mac keyed(crypto::HashAlgorithm::Sha256, chain.key.view());
  crypto::Mac second = keyed;
  std::pair<Key32, SenderChainKey> out;
  keyed.update(std::uint8_t{0x01});
  keyed.finalize_into(out.first.data());
  second.update(std::uint8_t{0x02});
  second.finalize_into(out.second.key.data());
  out.second.iteration = chain.iteration + 1;
  return out;
}

SenderMessageKey derive_sender_message_key(std::uint32_t iteration, const Key32& seed) {
  const auto prk = hkdf_extract(std::nullopt, seed.view());
  std::uint8_t okm[48];
  hkdf_expand(prk, detail::text_bytes(kGroupInfo), okm, sizeof(okm));
  SenderMessageKey key;
  key.iteration = iteration;
  key.seed = seed;
  std::memcpy(key.iv.data(), okm, 16);
  std::memcpy(key.cipher_key.data(), okm + 16, 32);
  core::secure_wipe(okm, sizeof(okm));
  return key;
}

std::array<std::uint8_t, 32> derive_public_key(const Key32& private_key) {
  Key32 clamped = private_key;
  core::clamp_private_key(clamped.data());
  std::array<std::uint8_t, 32> out{};
  crypto_scalarmult_curve25519_base(out.data(), clamped.data());
  return out;
}

// [ScratchBuffer]
void ScratchBuffer::recycle() {
  ++uses_;
  if (uses_ % 100 != 0) return;
  if (bytes_.capacity() > kCeiling) {
    Bytes fresh;
    fresh.reserve(kFloor);
    bytes_.swap(fresh);
    return;
  }
  if (bytes_.empty() && bytes_.capacity() >= 2049) {
    Bytes fresh;
    fresh.reserve(kFloor);
    bytes_.swap(fresh);
  }
}

void ScratchBuffer::shrink_if_large() {
  if (bytes_.capacity() <= kCeiling) return;
  Bytes fresh;
  fresh.reserve(kFloor);
  bytes_.swap(fresh);
}

Bytes ScratchBuffer::clone_bytes() {
  Bytes out(bytes_.begin(), bytes_.end());
  shrink_if_large();
  return out;
}

Bytes ScratchBuffer::take() {
  Bytes out;
  out.swap(bytes_);
  bytes_.reserve(kFloor);
  return out;
}

ScratchBuffer& encrypt_scratch() {
  thread_local ScratchBuffer buffer;
  return buffer;
}

ScratchBuffer& decrypt_scratch() {
  thread_local ScratchBuffer buffer;
  return buffer;
}

}  // namespace ferrule::ferrobase::libsignal::protocol
