// crypto_provider.h - the crypto operations the Noise layer draws on.
//
// Every X25519 agreement, AES-GCM operation and AES-GCM cipher object of the
// Noise layer goes through the process-wide active provider, which is put in
// place on first use with the built-in implementation (OpenSSL for AES-GCM,
// libsodium for X25519):
//
//   auto cipher = CryptoProvider::active().aes256_gcm_cipher(key);
//   cipher.value()->seal_append(make_nonce(0), {}, buffer, offset);
#ifndef FERRULE_FERROBASE_NOISE_SRC_CRYPTO_PROVIDER_H
#define FERRULE_FERROBASE_NOISE_SRC_CRYPTO_PROVIDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/ferrobase/noise/src/noise_error.h"

namespace ferrule::ferrobase::noise {

/// An owned byte vector (the same type as ferrule::ferrobase::binary::Bytes).
using Bytes = std::vector<std::uint8_t>;
/// A borrowed byte range (parameters only).
using ByteView = std::span<const std::uint8_t>;
/// A 32-byte key.
using Key32 = std::array<std::uint8_t, 32>;
/// A 12-byte AES-GCM nonce.
using Nonce = std::array<std::uint8_t, 12>;

/// Length of the AES-GCM authentication tag.
inline constexpr std::size_t kTagLength = 16;

/// An AES-256-GCM cipher object with its key schedule set up once. Its
/// operations may be called from any thread; concurrent calls are
/// serialised inside the object.
class Aes256GcmCipher {
 public:
  virtual ~Aes256GcmCipher() = default;

  /// Encrypts `data` in place under `nonce` and `aad` and writes the tag.
  [[nodiscard]] virtual std::expected<void, AeadErrorKind> seal_in_place(
      const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data,
      std::span<std::uint8_t, kTagLength> tag) const = 0;

  /// Encrypts `plaintext` into `out` (exactly its length plus the tag: the
  /// ciphertext, then the tag) in one pass, without a separate copy.
  [[nodiscard]] virtual std::expected<void, AeadErrorKind> seal_to(const Nonce& nonce, ByteView aad,
                                                                   ByteView plaintext,
                                                                   std::span<std::uint8_t> out) const = 0;

  /// Decrypts `data` in place under `nonce` and `aad`; AuthFailed when
  /// `tag` does not match (then `data` holds no usable plaintext).
  [[nodiscard]] virtual std::expected<void, AeadErrorKind> open_in_place(
      const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data,
      std::span<const std::uint8_t, kTagLength> tag) const = 0;

  /// Encrypts `buffer` from `offset` to its end in place and appends the tag.
  /// On failure the buffer is cut back to `offset`.
  [[nodiscard]] std::expected<void, AeadErrorKind> seal_append(const Nonce& nonce, ByteView aad,
                                                               Bytes& buffer, std::size_t offset) const;

  /// Encrypts `plaintext` into a new buffer of exactly its length plus the
  /// tag (one pass, see seal_to).
  [[nodiscard]] std::expected<Bytes, AeadErrorKind> seal_copy(const Nonce& nonce, ByteView aad,
                                                              ByteView plaintext) const;

  /// Decrypts a copy of `ciphertext` (with its tag at the end) into a new
  /// buffer. BadInput when it is shorter than the tag.
  [[nodiscard]] std::expected<Bytes, AeadErrorKind> open_copy(const Nonce& nonce, ByteView aad,
                                                              ByteView ciphertext) const;
};

/// Initialises libsodium once; ends the process when the system offers no
/// secure random source.
void ensure_sodium_ready();

/// The crypto operations of the Noise layer.
class CryptoProvider {
 public:
  virtual ~CryptoProvider() = default;

  /// The process-wide provider, set up once (thread-safe) on first use.
  [[nodiscard]] static const CryptoProvider& active();

  /// A new cipher object for a 32-byte key; BadInput for any other length.
  [[nodiscard]] virtual std::expected<std::shared_ptr<const Aes256GcmCipher>, AeadErrorKind>
  aes256_gcm_cipher(ByteView key) const = 0;

  /// Appends the ciphertext of `plaintext` and its tag to `out`.
  [[nodiscard]] virtual std::expected<void, AeadErrorKind> aes_gcm_seal(ByteView key, ByteView nonce,
                                                                        ByteView aad, ByteView plaintext,
                                                                        Bytes& out) const = 0;

  /// Appends the plaintext of `ciphertext` (tag at its end) to `out`;
  /// BadInput when shorter than the tag, AuthFailed when the tag does not
  /// match. On failure `out` keeps its former length.
  [[nodiscard]] virtual std::expected<void, AeadErrorKind> aes_gcm_open(ByteView key, ByteView nonce,
                                                                        ByteView aad, ByteView ciphertext,
                                                                        Bytes& out) const = 0;

  /// X25519 of `own_private` (a clamped copy is used) and `peer_public`;
  /// empty when the agreement fails. The built-in provider never fails.
  [[nodiscard]] virtual std::optional<Key32> x25519_agree(const Key32& own_private,
                                                          const Key32& peer_public) const = 0;
};

}  // namespace ferrule::ferrobase::noise

#endif  // FERRULE_FERROBASE_NOISE_SRC_CRYPTO_PROVIDER_H
