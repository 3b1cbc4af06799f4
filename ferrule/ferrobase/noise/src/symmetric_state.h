// symmetric_state.h - the Noise symmetric state and transport ciphers.
//
// The handshake hash h, the chaining key ck, the cipher key k and its nonce
// counter n, with the operations of the Noise framework (SHA-256, HKDF with
// HMAC-SHA256, AES-256-GCM, X25519):
//
//   auto state = SymmetricState::initialize("Noise_XX_25519_AESGCM_SHA256", prologue);
//   state.mix_hash(e.public_key);
//   ORVO_TRY_VOID(state.mix_key(e.private_key, re));
//   auto sealed = state.encrypt_and_hash(s.public_key);
//   auto keys = state.derive_keys();   // after the last message
//
// Transport frames are sealed with `seal_with_counter` under the nonce of the
// frame's counter; counting frames is the caller's job.
#ifndef FERRULE_FERROBASE_NOISE_SRC_SYMMETRIC_STATE_H
#define FERRULE_FERROBASE_NOISE_SRC_SYMMETRIC_STATE_H

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/noise/src/crypto_provider.h"
#include "ferrule/ferrobase/noise/src/noise_error.h"

namespace ferrule::ferrobase::noise {

/// An X25519 key pair. The private key is stored clamped and is wiped when
/// the pair is released. No formatter: key pairs are never logged.
struct NoiseKeyPair {
  Key32 public_key{};
  Key32 private_key{};

  NoiseKeyPair() = default;
  NoiseKeyPair(const Key32& public_part, const Key32& private_part)
      : public_key(public_part), private_key(private_part) {}
  NoiseKeyPair(const NoiseKeyPair&) = default;
  NoiseKeyPair& operator=(const NoiseKeyPair&) = default;
  ~NoiseKeyPair();

  /// The pair of `private_key` (clamped here) and its public key.
  [[nodiscard]] static NoiseKeyPair from_private(const Key32& private_key);
};

/// A new key pair from the calling thread's secure random generator.
[[nodiscard]] NoiseKeyPair generate_keypair();

/// Clamps an X25519 private key in place.
void clamp_private_key(Key32& key) noexcept;

/// The 12-byte nonce of `counter`: eight zero bytes, then the counter
/// big-endian.
[[nodiscard]] Nonce make_nonce(std::uint32_t counter) noexcept;

/// The largest counter value; a key is never used with it.
inline constexpr std::uint32_t kCounterLimit = 0xFFFFFFFF;

/// The two transport ciphers a finished handshake yields. Shared: the
/// socket's sender task and the blocking pool use the sending one.
struct TransportKeys {
  /// Protects what the client sends (first split output).
  std::shared_ptr<const Aes256GcmCipher> send;
  /// Protects what the client receives (second split output).
  std::shared_ptr<const Aes256GcmCipher> receive;
};

/// HKDF of the Noise framework with two outputs: temp = HMAC(ck, input),
/// out1 = HMAC(temp, 0x01), out2 = HMAC(temp, out1 || 0x02).
[[nodiscard]] std::pair<Key32, Key32> noise_hkdf(const Key32& chaining_key, ByteView input);

/// SHA-256 of `data`.
[[nodiscard]] Key32 sha256(ByteView data);

/// The symmetric state of one handshake. A plain value, owned by the task
/// that runs the handshake; wiped when released.
class SymmetricState {
 public:
  /// h = the name zero-padded to 32 bytes (or its SHA-256 when longer), ck =
  /// h, n = 0; then mixes `prologue` into h.
  [[nodiscard]] static SymmetricState initialize(std::string_view protocol_name, ByteView prologue);
  /// A state with the given values (for resuming a known state in tests).
  [[nodiscard]] static SymmetricState from_parts(const Key32& hash, const Key32& chaining_key,
                                                 const Key32& cipher_key, std::uint32_t counter);

  SymmetricState(const SymmetricState&) = default;
  SymmetricState& operator=(const SymmetricState&) = default;
  ~SymmetricState();

  /// h = SHA-256(h || data).
  void mix_hash(ByteView data);

  /// Mixes the X25519 agreement of `own_private` and `peer_public` into ck
  /// and sets a new k with n = 0. Crypto error for keys that are not 32
  /// bytes or when the provider fails.
  [[nodiscard]] std::expected<void, HandshakeError> mix_key(ByteView own_private, ByteView peer_public);

  /// Seals `plaintext` under k with h as associated data and mixes the
  /// ciphertext (plaintext length + 16) into h. CounterExhausted at the
  /// counter limit, leaving n unchanged.
  [[nodiscard]] std::expected<Bytes, NoiseError> encrypt_and_hash(ByteView plaintext);

  /// Opens `ciphertext` under k with h as associated data and mixes the
  /// ciphertext as received into h. Decrypt error when the tag does not match.
  [[nodiscard]] std::expected<Bytes, NoiseError> decrypt_and_hash(ByteView ciphertext);

  /// The split: two cipher objects from HKDF(ck, empty).
  [[nodiscard]] std::expected<TransportKeys, NoiseError> derive_keys() const;

  [[nodiscard]] const Key32& hash() const noexcept { return h_; }
  [[nodiscard]] const Key32& chaining_key() const noexcept { return ck_; }
  [[nodiscard]] const Key32& cipher_key() const noexcept { return k_; }
  [[nodiscard]] std::uint32_t counter() const noexcept { return n_; }

 private:
  SymmetricState() = default;

  Key32 h_{};
  Key32 ck_{};
  Key32 k_{};
  std::uint32_t n_ = 0;
};

/// Seals one transport frame under the nonce of `counter`, without
/// associated data: a new buffer of plaintext length + 16 bytes.
[[nodiscard]] std::expected<Bytes, NoiseError> seal_with_counter(const Aes256GcmCipher& cipher,
                                                                 std::uint32_t counter, ByteView plaintext);

/// Opens one received transport frame sealed under the nonce of `counter`.
[[nodiscard]] std::expected<Bytes, NoiseError> open_with_counter(const Aes256GcmCipher& cipher,
                                                                 std::uint32_t counter, ByteView ciphertext);

}  // namespace ferrule::ferrobase::noise

#endif  // FERRULE_FERROBASE_NOISE_SRC_SYMMETRIC_STATE_H
