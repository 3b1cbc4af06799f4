// signal_api_error.h - the error of the client's Signal envelope decryption
// and of the phone-number-to-LID migration it may run.
#ifndef FERRULE_SRC_FEATURES_SIGNAL_SIGNAL_API_ERROR_H
#define FERRULE_SRC_FEATURES_SIGNAL_SIGNAL_API_ERROR_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::features::signal {

using ferrule::ferrobase::libsignal::core::SignalError;
using ferrule::ferrobase::support::GeneralError;

class SignalApiError {
 public:
  enum class Kind : std::uint8_t {
    /// An error of the Signal engine (its text is shown as it is).
    Protocol,
    /// "unsupported signal operation: {}"
    Unsupported,
    /// "invalid signal input: {}"
    InvalidInput,
    /// Any other failure (a failed flush); its own text.
    Internal,
  };

  [[nodiscard]] static SignalApiError protocol(SignalError error);
  [[nodiscard]] static SignalApiError unsupported(std::string text);
  [[nodiscard]] static SignalApiError invalid_input(std::string text);
  /// A failure of the flush: Protocol when it is a SignalError, else Internal.
  [[nodiscard]] static SignalApiError internal(GeneralError error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The engine's error of Protocol.
  [[nodiscard]] const std::optional<SignalError>& signal_error() const noexcept { return signal_; }
  /// The failure of Internal.
  [[nodiscard]] const std::optional<GeneralError>& internal_error() const noexcept { return internal_; }
  /// The display text.
  [[nodiscard]] std::string message() const;
  /// The underlying error (the engine's or the internal one), or null.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const;

 private:
  explicit SignalApiError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;
  std::optional<SignalError> signal_;
  std::optional<GeneralError> internal_;
};

}  // namespace ferrule::features::signal

#endif  // FERRULE_SRC_FEATURES_SIGNAL_SIGNAL_API_ERROR_H
