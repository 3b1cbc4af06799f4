// provider.h - the one interface through which the engine performs
// symmetric encryption, message authentication and X25519 agreement.
//
// The built-in provider is stateless and reached through crypto_provider(),
// a process-wide slot filled once on first use (thread-safe).
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_PROVIDER_H
#define FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_PROVIDER_H

#include <array>
#include <cstdint>
#include <expected>
#include <memory>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/error.h"

namespace ferrule::ferrobase::libsignal::crypto {

using core::Bytes;
using core::ByteView;
using core::CryptoProviderError;
using KeyRef = const std::array<std::uint8_t, 32>&;
using IvRef = const std::array<std::uint8_t, 16>&;
using NonceRef = const std::array<std::uint8_t, 12>&;
template <class T>
using ProviderResult = std::expected<T, CryptoProviderError>;

/// The growable buffer of the in-place GCM operations.
class AeadBuffer {
 public:
  virtual ~AeadBuffer() = default;
  virtual std::uint8_t* mutable_data() = 0;
  [[nodiscard]] virtual const std::uint8_t* data() const = 0;
  [[nodiscard]] virtual std::size_t size() const = 0;
  /// Not used by the GCM operations (append of bytes).
  virtual void extend(ByteView bytes) = 0;
  virtual void resize(std::size_t size, std::uint8_t fill) = 0;
  virtual void truncate(std::size_t size) = 0;
};

/// An AeadBuffer over a byte vector.
class VectorAeadBuffer final : public AeadBuffer {
 public:
  explicit VectorAeadBuffer(Bytes& bytes) : bytes_(bytes) {}
  std::uint8_t* mutable_data() override { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const override { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const override { return bytes_.size(); }
  void extend(ByteView b) override { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void resize(std::size_t size, std::uint8_t fill) override { bytes_.resize(size, fill); }
  void truncate(std::size_t size) override {
    if (size < bytes_.size()) bytes_.resize(size);
  }

 private:
  Bytes& bytes_;
};

/// A prepared AES-256-GCM cipher (expanded key); used by one owner at a time.
class AeadCipher {
 public:
  virtual ~AeadCipher() = default;
  [[nodiscard]] virtual ProviderResult<void> encrypt_in_place(NonceRef nonce, ByteView aad, AeadBuffer& buffer) = 0;
  [[nodiscard]] virtual ProviderResult<void> decrypt_in_place(NonceRef nonce, ByteView aad, AeadBuffer& buffer) = 0;
};

class SignalCryptoProvider {
 public:
  virtual ~SignalCryptoProvider() = default;
  /// AES-256-CBC with PKCS#7 padding; appends the ciphertext to `out`.
  [[nodiscard]] virtual ProviderResult<void> aes256_cbc_encrypt(KeyRef key, IvRef iv, ByteView plaintext, Bytes& out) const = 0;
  /// Fails with BadInput for an empty or non-block-sized input (out untouched).
  [[nodiscard]] virtual ProviderResult<void> aes256_cbc_decrypt(KeyRef key, IvRef iv, ByteView ciphertext, Bytes& out) const = 0;
  [[nodiscard]] virtual ProviderResult<void> aes256_cbc_decrypt_in_place(KeyRef key, IvRef iv, Bytes& buffer) const = 0;
  /// Appends ciphertext and the 16-byte tag to `out`.
  [[nodiscard]] virtual ProviderResult<void> aes256_gcm_encrypt(KeyRef key, NonceRef nonce, ByteView aad, ByteView plaintext,
                                                  Bytes& out) const = 0;
  /// Appends the plaintext; on a tag mismatch `out` keeps its old length (AuthFailed).
  [[nodiscard]] virtual ProviderResult<void> aes256_gcm_decrypt(KeyRef key, NonceRef nonce, ByteView aad,
                                                  ByteView ciphertext_and_tag, Bytes& out) const = 0;
  [[nodiscard]] virtual std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView data) const = 0;
  [[nodiscard]] virtual std::array<std::uint8_t, 32> hmac_sha256_concat(ByteView key, ByteView data1, ByteView data2) const = 0;
  /// X25519 of a private key (clamped internally) and a public u-coordinate.
  [[nodiscard]] virtual ProviderResult<std::array<std::uint8_t, 32>> calculate_agreement(KeyRef our_private,
                                                                           KeyRef their_public) const = 0;
  [[nodiscard]] virtual ProviderResult<void> aes256_gcm_encrypt_in_place(KeyRef key, NonceRef nonce, ByteView aad,
                                                           AeadBuffer& buffer) const = 0;
  [[nodiscard]] virtual ProviderResult<void> aes256_gcm_decrypt_in_place(KeyRef key, NonceRef nonce, ByteView aad,
                                                           AeadBuffer& buffer) const = 0;
  [[nodiscard]] virtual ProviderResult<std::unique_ptr<AeadCipher>> aes256_gcm_cipher(KeyRef key) const = 0;
};

/// The process-wide provider (the built-in one), created on first use.
[[nodiscard]] const SignalCryptoProvider& crypto_provider();

}  // namespace ferrule::ferrobase::libsignal::crypto

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_PROVIDER_H
