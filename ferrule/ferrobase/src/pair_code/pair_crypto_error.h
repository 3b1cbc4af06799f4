// pair_crypto_error.h - why the phone's pair-success identity was refused:
// a code the server understands, the status answered with, and the cause.
//
//   error.code()      -> "hmac-mismatch"
//   error.status()    -> 401
//   error.message()   -> "pairing crypto failed with code 401: hmac-mismatch
//                         (source: ADV signed-device-identity HMAC verification failed)"
#ifndef FERRULE_FERROBASE_SRC_PAIR_CODE_PAIR_CRYPTO_ERROR_H
#define FERRULE_FERROBASE_SRC_PAIR_CODE_PAIR_CRYPTO_ERROR_H

#include <cstdint>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::pair_code {

class PairCryptoError {
 public:
  enum class Kind : std::uint8_t { InternalError, HmacMismatch, SignatureMismatch, InvalidKey };

  /// `kind` caused by `source` (never null).
  PairCryptoError(Kind kind, support::BoxedError source);
  /// `kind` with a plain text as its cause.
  PairCryptoError(Kind kind, std::string source_text);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// "internal-error", "hmac-mismatch", "signature-mismatch" or "invalid-key".
  [[nodiscard]] std::string_view code() const noexcept;
  /// 500 for internal-error, 401 for the others.
  [[nodiscard]] std::uint16_t status() const noexcept;
  /// "pairing crypto failed with code {status}: {code} (source: {source})".
  [[nodiscard]] std::string message() const;
  /// `PairCryptoError { code: "hmac-mismatch", status: 401, source: .. }`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The cause.
  [[nodiscard]] const support::ErrorObject* cause() const noexcept { return source_.get(); }

 private:
  Kind kind_;
  support::BoxedError source_;
};

}  // namespace ferrule::ferrobase::pair_code

#endif  // FERRULE_FERROBASE_SRC_PAIR_CODE_PAIR_CRYPTO_ERROR_H
