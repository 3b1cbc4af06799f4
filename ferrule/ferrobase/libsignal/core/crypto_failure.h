// crypto_failure.h - what a failed operation of a crypto provider reports:
// bad input, a tag that did not verify, or a failure of the cipher library.
//
// One byte, compared and switched on like an enumeration, and an error of
// its own that can stand in an error chain:
//
//   if (failure == CryptoFailure::AuthFailed) ...
//   failure.message()      -> "authentication tag verification failed"
//   &failure.as_error()    -> the chain link a wrapping error reports as its cause
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_CRYPTO_FAILURE_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_CRYPTO_FAILURE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrule::ferrobase::support {
class ErrorObject;
}  // namespace ferrule::ferrobase::support

namespace ferrule::ferrobase::libsignal::core {

class CryptoFailure {
 public:
  /// The variants, in declaration order; the value is the code kept by some callers.
  enum Kind : std::uint8_t { BadInput = 0, AuthFailed = 1, BackendFailed = 2 };

  constexpr CryptoFailure() noexcept = default;
  constexpr CryptoFailure(Kind kind) noexcept : kind_(kind) {}  // NOLINT: a failure is its kind
  constexpr operator Kind() const noexcept { return kind_; }    // NOLINT: switch and compare on it

  [[nodiscard]] constexpr Kind kind() const noexcept { return kind_; }
  /// The fixed text, e.g. "authentication tag verification failed".
  [[nodiscard]] std::string message() const;
  /// The variant name: BadInput, AuthFailed or BackendFailed.
  [[nodiscard]] std::string debug() const;
  /// This failure as a link of an error chain (a static object that lives as
  /// long as the program), for the errors that wrap it to report as cause.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject& as_error() const noexcept;

 private:
  Kind kind_ = BadInput;
};

/// The engine's older name for the same value.
using CryptoProviderError = CryptoFailure;

/// The fixed text of `failure`.
[[nodiscard]] std::string_view message(CryptoFailure failure) noexcept;
/// The variant name of `failure`.
[[nodiscard]] std::string_view debug_name(CryptoFailure failure) noexcept;

}  // namespace ferrule::ferrobase::libsignal::core

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CORE_CRYPTO_FAILURE_H
