// media_crypto_error.h - the error of encrypting and decrypting media files.
//
// The texts never include a wrapped error: Decryption reads "AES-CBC
// decryption failed" whatever the cipher reported, and the cipher's error is
// reachable through cause().
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_CRYPTO_ERROR_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_CRYPTO_ERROR_H

#include <cstdint>
#include <string>

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::download {

class MediaCryptoError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t {
    PayloadTooShort,          ///< the file is shorter than its MAC
    InvalidMac,               ///< the MAC over the encrypted file does not match
    EncryptedSha256Mismatch,  ///< the encrypted bytes' SHA-256 is not the expected one
    PlaintextSha256Mismatch,  ///< the decrypted bytes' SHA-256 is not the expected one
    Decryption,               ///< AES-CBC decryption failed (holds a CbcError)
    Mac,                      ///< setting up the HMAC failed (holds a CipherError)
    Other,                    ///< any other failure (holds a general error)
  };

  /// One of the four variants without a field.
  [[nodiscard]] static MediaCryptoError of(Kind kind);
  [[nodiscard]] static MediaCryptoError decryption(libsignal::core::CbcError error);
  [[nodiscard]] static MediaCryptoError mac(libsignal::core::CipherError error);
  [[nodiscard]] static MediaCryptoError other(support::GeneralError error);

  [[nodiscard]] Kind kind() const { return kind_; }
  /// The CbcError of Decryption, or null.
  [[nodiscard]] const libsignal::core::CbcError* cbc_error() const;
  /// The CipherError of Mac, or null.
  [[nodiscard]] const libsignal::core::CipherError* cipher_error() const;

  /// The fixed text; Other shows the general error's text alone.
  [[nodiscard]] std::string message() const;
  /// `InvalidMac`, `Decryption(BadKeyOrIv)`, `Mac(InvalidTag)`, `Other(..)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The CbcError of Decryption, the CipherError of Mac, the error held by
  /// Other; null for the others.
  [[nodiscard]] const support::ErrorObject* cause() const { return inner_.get(); }

 private:
  MediaCryptoError(Kind kind, support::BoxedError inner) : kind_(kind), inner_(std::move(inner)) {}
  Kind kind_;
  support::BoxedError inner_;
};

}  // namespace ferrule::ferrobase::download

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_CRYPTO_ERROR_H
