// pair_code_error.h - the error of linking this device by a pairing code
// typed on the primary phone: checking the phone number and custom code,
// asking the server for a code, and deriving the keys and sealing the key
// bundle once the phone has answered.
//
// The texts never include a wrapped key or crypto error; it is the cause:
//
//   PairCodeError::identity_key_agreement(e).message() -> "identity key agreement failed"
//   PairCodeError::code_already_outstanding(90s).message()
//       -> "a pair code is already outstanding (90s left of its validity window)"
#ifndef FERRULE_FERROBASE_SRC_PAIR_CODE_PAIR_CODE_ERROR_H
#define FERRULE_FERROBASE_SRC_PAIR_CODE_PAIR_CODE_ERROR_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/libsignal/core/crypto_failure.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::pair_code {

class PairCodeError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t {
    PhoneNumberRequired,
    PhoneNumberTooShort,
    PhoneNumberNotInternational,
    InvalidCustomCode,
    CodeAlreadyOutstanding,      ///< remaining()
    InvalidWrappedData,          ///< expected(), got()
    InvalidPrimaryEphemeralKey,  ///< key_error()
    InvalidPrimaryIdentityKey,   ///< key_error()
    EphemeralKeyAgreement,       ///< key_error()
    IdentityKeyAgreement,        ///< key_error()
    AdvSecretKeyDerivation,
    BundleKeyDerivation,
    BundleAead,  ///< crypto_failure()
    NotWaiting,
    MissingPairingRef,
    Cancelled,
  };

  /// A variant without fields.
  [[nodiscard]] static PairCodeError of(Kind kind);
  [[nodiscard]] static PairCodeError code_already_outstanding(std::chrono::nanoseconds remaining);
  [[nodiscard]] static PairCodeError invalid_wrapped_data(std::size_t expected, std::size_t got);
  /// One of the four key variants, holding `error`.
  [[nodiscard]] static PairCodeError key(Kind kind, libsignal::core::CurveKeyError error);
  [[nodiscard]] static PairCodeError bundle_aead(libsignal::core::CryptoFailure failure);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::chrono::nanoseconds remaining() const { return remaining_; }
  [[nodiscard]] std::size_t expected() const { return expected_; }
  [[nodiscard]] std::size_t got() const { return got_; }
  /// The CurveKeyError of the four key variants, or null.
  [[nodiscard]] const libsignal::core::CurveKeyError* key_error() const;
  /// The CryptoFailure of BundleAead.
  [[nodiscard]] libsignal::core::CryptoFailure crypto_failure() const { return failure_; }

  /// The fixed display text.
  [[nodiscard]] std::string message() const;
  /// `PhoneNumberRequired`, `CodeAlreadyOutstanding { remaining: 90s }`,
  /// `InvalidWrappedData { expected: 80, got: 0 }`,
  /// `IdentityKeyAgreement(BadKeyType(6))`, `BundleAead(BackendFailed)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The CurveKeyError of the key variants, the CryptoFailure of
  /// BundleAead; null for the others.
  [[nodiscard]] const support::ErrorObject* cause() const;

 private:
  explicit PairCodeError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::chrono::nanoseconds remaining_{0};
  std::size_t expected_ = 0;
  std::size_t got_ = 0;
  libsignal::core::CryptoFailure failure_;
  support::BoxedError key_error_;
};

/// True for the four variants that hold a CurveKeyError.
[[nodiscard]] bool holds_key_error(PairCodeError::Kind kind);

}  // namespace ferrule::ferrobase::pair_code

#endif  // FERRULE_FERROBASE_SRC_PAIR_CODE_PAIR_CODE_ERROR_H
