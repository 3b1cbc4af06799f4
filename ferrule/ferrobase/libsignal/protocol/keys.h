// keys.h - every key derivation of the engine below the session secret:
// HKDF, the root-key ratchet step, the chain steps of sessions and of
// sender keys, message-key expansion, and the per-thread scratch buffers
// of the cipher steps.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_KEYS_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_KEYS_H

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/crypto/hash.h"

namespace ferrule::ferrobase::libsignal::protocol {

using core::Bytes;
using core::ByteView;
using core::Iv16;
using core::Key32;
using core::SignalError;

/// A chain key of a session chain: 32-byte key and index.
struct ChainKey {
  Key32 key;
  std::uint32_t index = 0;
};

/// Expanded keys of one message.
struct MessageKeys {
  Key32 cipher_key;
  Key32 mac_key;
  Iv16 iv;
  std::uint32_t counter = 0;
};

/// A skipped message key as stored in a session record.
struct StoredMessageKey {
  std::optional<std::uint32_t> index;
  std::optional<Bytes> cipher_key;
  std::optional<Bytes> mac_key;
  std::optional<Bytes> iv;
  std::optional<Bytes> seed;
  ~StoredMessageKey();
  StoredMessageKey() = default;
  StoredMessageKey(const StoredMessageKey&) = default;
  StoredMessageKey(StoredMessageKey&&) = default;
  StoredMessageKey& operator=(const StoredMessageKey&) = default;
  StoredMessageKey& operator=(StoredMessageKey&&) = default;
};

/// Message keys not yet expanded: a 32-byte seed with its counter, or a
/// stored skipped key.
struct SeedKey {
  Key32 seed;
  std::uint32_t counter = 0;
};
using MessageKeySource = std::variant<SeedKey, StoredMessageKey>;

/// Counter of a source: the seed's counter, the stored index or 0.
[[nodiscard]] std::uint32_t counter_of(const MessageKeySource& source) noexcept;
/// Expands a source into message keys (stored keys of wrong length become zeros).
[[nodiscard]] MessageKeys into_message_keys(const MessageKeySource& source);

struct SenderChainKey {
  std::uint32_t iteration = 0;
  Key32 key;
};

struct SenderMessageKey {
  std::uint32_t iteration = 0;
  Key32 seed;
  Iv16 iv;
  Key32 cipher_key;
};

/// HKDF-SHA256 state keyed with PRK = HMAC(salt or 32 zero bytes, ikm).
[[nodiscard]] crypto::Mac hkdf_extract(const std::optional<ByteView>& salt, ByteView ikm);
/// HKDF-Expand output of `length` bytes (at most 255 * 32).
void hkdf_expand(const crypto::Mac& prk, ByteView info, std::uint8_t* out, std::size_t length);

/// "WhisperRatchet": X25519(ours, theirs), HKDF with the root key as salt.
[[nodiscard]] std::expected<std::pair<Key32, ChainKey>, SignalError> root_key_step(
    const Key32& root_key, const std::array<std::uint8_t, 32>& their_public, const Key32& our_private);
/// Seed of the chain's current index and the next chain key.
[[nodiscard]] std::expected<std::pair<SeedKey, ChainKey>, SignalError> step_with_message_keys(const ChainKey& chain);
/// "WhisperMessageKeys" expansion of a seed.
[[nodiscard]] MessageKeys derive_message_keys(const Key32& seed, std::uint32_t counter);
/// One sender-key chain step: seed of the current iteration and the next key.
[[nodiscard]] std::expected<std::pair<Key32, SenderChainKey>, SignalError> sender_chain_key_step(
    const SenderChainKey& chain);
/// "WhisperGroup" expansion of a sender message seed.
[[nodiscard]] SenderMessageKey derive_sender_message_key(std::uint32_t iteration, const Key32& seed);
/// X25519 public key of a (clamped here) private key.
[[nodiscard]] std::array<std::uint8_t, 32> derive_public_key(const Key32& private_key);
/// HMAC-SHA256(key, 0x02): the chain advance without a message seed.
[[nodiscard]] Key32 next_chain_key(const Key32& key);

/// Growable byte buffer with a use counter; one per thread and cipher step.
class ScratchBuffer {
 public:
  static constexpr std::size_t kCeiling = 16384;
  static constexpr std::size_t kFloor = 1024;

  ScratchBuffer() { bytes_.reserve(kFloor); }
  /// Runs before each use: every 100th use bounds the buffer's size.
  void recycle();
  /// An owned copy of the bytes; replaces the buffer when it grew too large.
  [[nodiscard]] Bytes clone_bytes();
  /// Replaces the buffer with an empty one of the floor capacity when above the ceiling.
  void shrink_if_large();
  /// Hands the contents out and installs a fresh buffer of the floor capacity.
  [[nodiscard]] Bytes take();
  Bytes& bytes() noexcept { return bytes_; }
  [[nodiscard]] std::uint64_t uses() const noexcept { return uses_; }

 private:
  Bytes bytes_;
  std::uint64_t uses_ = 0;
};

/// The calling thread's encryption and decryption scratch buffers.
[[nodiscard]] ScratchBuffer& encrypt_scratch();
[[nodiscard]] ScratchBuffer& decrypt_scratch();

}  // namespace ferrule::ferrobase::libsignal::protocol

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_KEYS_H
