// noise_error.h - the errors of the Noise layer.
//
// NoiseError is the error of the symmetric cipher operations (encrypt and
// decrypt with hash chaining, key derivation, transport sealing);
// HandshakeError is the error of the handshake states and the server
// certificate check, and wraps a NoiseError where one occurred. Both have a
// display text (message()), a debug form (debug()) and their wrapped error
// as cause (cause(), a link of the chain of support/error_chain.h):
//
//   if (!result) log(result.error().message());  // "Noise protocol error: AES-GCM decryption failed"
//   result.error().cause()->source()->to_string() // "authentication tag verification failed"
#ifndef FERRULE_FERROBASE_NOISE_SRC_NOISE_ERROR_H
#define FERRULE_FERROBASE_NOISE_SRC_NOISE_ERROR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/libsignal/core/crypto_failure.h"

namespace ferrule::ferrobase::support {
class ErrorObject;
}  // namespace ferrule::ferrobase::support

namespace ferrule::ferrobase::noise {

/// How an AEAD operation of the crypto provider failed: BadInput (input
/// shorter than the tag, or a key or nonce of the wrong size), AuthFailed
/// (the tag did not match) or BackendFailed (the cipher library failed).
/// The crypto providers' one failure value.
using AeadErrorKind = ferrule::ferrobase::libsignal::core::CryptoFailure;
using ferrule::ferrobase::libsignal::core::CryptoFailure;

/// The error of the symmetric cipher layer.
class NoiseError {
 public:
  enum class Kind : std::uint8_t {
    InvalidPatternLength,
    Encrypt,
    Decrypt,
    CiphertextTooShort,
    HkdfExpandFailed,
    InvalidKeyLength,
    CounterExhausted,
  };

  [[nodiscard]] static NoiseError invalid_pattern_length(std::size_t expected, std::size_t got);
  [[nodiscard]] static NoiseError encrypt(AeadErrorKind aead);
  [[nodiscard]] static NoiseError decrypt(AeadErrorKind aead);
  [[nodiscard]] static NoiseError ciphertext_too_short();
  [[nodiscard]] static NoiseError hkdf_expand_failed();
  [[nodiscard]] static NoiseError invalid_key_length(std::string name, std::size_t expected, std::size_t got);
  [[nodiscard]] static NoiseError counter_exhausted();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The failure kind of `Encrypt` and `Decrypt`; BackendFailed otherwise.
  [[nodiscard]] AeadErrorKind aead_kind() const noexcept { return aead_; }
  [[nodiscard]] std::size_t expected() const noexcept { return expected_; }
  [[nodiscard]] std::size_t got() const noexcept { return got_; }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }

  /// The display text, e.g. "counter exhausted: nonce would be reused after 2^32 messages".
  [[nodiscard]] std::string message() const;
  /// The debug form: the variant's name and its fields, e.g. "Encrypt(AuthFailed)",
  /// InvalidKeyLength { name: "ephemeral", expected: 32, got: 31 }.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The CryptoFailure of Encrypt and Decrypt; null for the other variants.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const noexcept;

  friend bool operator==(const NoiseError&, const NoiseError&) = default;

 private:
  explicit NoiseError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  AeadErrorKind aead_ = AeadErrorKind::BackendFailed;
  std::size_t expected_ = 0;
  std::size_t got_ = 0;
  std::string name_;
};

/// The error of the Noise handshake and of the server certificate check.
class HandshakeError {
 public:
  enum class Kind : std::uint8_t {
    ProtobufDecode,
    IncompleteResponse,
    Crypto,
    CertVerification,
    UnexpectedDataLength,
    InvalidKeyLength,
    Noise,
  };

  /// A record could not be decoded; `decoder_error` is the decoder's text.
  [[nodiscard]] static HandshakeError protobuf_decode(std::string decoder_error);
  [[nodiscard]] static HandshakeError incomplete_response();
  [[nodiscard]] static HandshakeError crypto(std::string text);
  [[nodiscard]] static HandshakeError cert_verification(std::string text);
  [[nodiscard]] static HandshakeError unexpected_data_length(std::size_t expected, std::size_t got,
                                                             std::string name);
  [[nodiscard]] static HandshakeError invalid_key_length();
  [[nodiscard]] static HandshakeError noise(NoiseError error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The carried text of ProtobufDecode, Crypto and CertVerification, the
  /// name of UnexpectedDataLength; empty otherwise.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::size_t expected() const noexcept { return expected_; }
  [[nodiscard]] std::size_t got() const noexcept { return got_; }
  /// The wrapped error of `Noise`; null for the other variants.
  [[nodiscard]] const NoiseError* noise_error() const noexcept;

  /// The display text, e.g. "Server certificate verification failed: Missing leaf cert".
  [[nodiscard]] std::string message() const;
  /// The debug form, e.g. CertVerification("Missing leaf cert"), Noise(Decrypt(AuthFailed)).
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The NoiseError of `Noise`; null for the other variants.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const noexcept;

  friend bool operator==(const HandshakeError& a, const HandshakeError& b) noexcept;

 private:
  explicit HandshakeError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::string text_;
  std::size_t expected_ = 0;
  std::size_t got_ = 0;
  /// The NoiseError of `Noise`, held as its chain link.
  std::shared_ptr<const ferrule::ferrobase::support::ErrorObject> noise_;
};

}  // namespace ferrule::ferrobase::noise

#endif  // FERRULE_FERROBASE_NOISE_SRC_NOISE_ERROR_H
