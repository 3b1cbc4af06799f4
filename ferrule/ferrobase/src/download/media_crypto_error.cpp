#include "ferrule/ferrobase/src/download/media_crypto_error.h"

#include <cassert>
#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::download {

MediaCryptoError MediaCryptoError::of(Kind kind) {
  assert(kind < Kind::Decryption && "the variants with a field have their own factories");
  return MediaCryptoError(kind, nullptr);
}

MediaCryptoError MediaCryptoError::decryption(libsignal::core::CbcError error) {
  return MediaCryptoError(Kind::Decryption, support::box_error(std::move(error)));
}

MediaCryptoError MediaCryptoError::mac(libsignal::core::CipherError error) {
  return MediaCryptoError(Kind::Mac, support::box_error(std::move(error)));
}

MediaCryptoError MediaCryptoError::other(support::GeneralError error) {
  return MediaCryptoError(Kind::Other, error.boxed());
}

const libsignal::core::CbcError* MediaCryptoError::cbc_error() const {
  return kind_ == Kind::Decryption ? support::error_as<libsignal::core::CbcError>(inner_.get()) : nullptr;
}

const libsignal::core::CipherError* MediaCryptoError::cipher_error() const {
  return kind_ == Kind::Mac ? support::error_as<libsignal::core::CipherError>(inner_.get()) : nullptr;
}

std::string MediaCryptoError::message() const {
  switch (kind_) {
    case Kind::PayloadTooShort:
      return "downloaded file is too short to contain MAC";
    case Kind::InvalidMac:
      return "invalid MAC signature";
    case Kind::EncryptedSha256Mismatch:
      return "SHA-256 mismatch for encrypted media bytes";
    case Kind::PlaintextSha256Mismatch:
      return "SHA-256 mismatch for decrypted media bytes";
    case Kind::Decryption:
      return "AES-CBC decryption failed";
    case Kind::Mac:
      return "HMAC initialization failed";
    case Kind::Other:
      return inner_->to_string();
  }
  return {};
}

std::string MediaCryptoError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::PayloadTooShort:
      return "PayloadTooShort";
    case Kind::InvalidMac:
      return "InvalidMac";
    case Kind::EncryptedSha256Mismatch:
      return "EncryptedSha256Mismatch";
    case Kind::PlaintextSha256Mismatch:
      return "PlaintextSha256Mismatch";
    case Kind::Decryption:
      return support::DebugTuple("Decryption", pretty).field(inner_->debug_string(pretty)).finish();
    case Kind::Mac:
      return support::DebugTuple("Mac", pretty).field(inner_->debug_string(pretty)).finish();
    case Kind::Other:
      return support::DebugTuple("Other", pretty).field(inner_->debug_string(pretty)).finish();
  }
  return {};
}

}  // namespace ferrule::ferrobase::download
