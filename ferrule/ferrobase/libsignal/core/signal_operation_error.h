// signal_operation_error.h - the error of the Signal operations that the
// client runs on behalf of other parts (the call layer, the receive
// pipeline): the engine's own error, an operation this build does not
// offer, bad input, or an internal failure.
//
//   SignalOperationError::protocol(SignalError::invalid_pre_key_id()).message()
//       -> "invalid prekey identifier"   (the engine's text alone; cause: the SignalError)
//   SignalOperationError::unsupported("seal").message()
//       -> "unsupported signal operation: seal"
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_SIGNAL_OPERATION_ERROR_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_SIGNAL_OPERATION_ERROR_H

#include <cstdint>
#include <memory>
#include <string>

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::libsignal::core {

class SignalOperationError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { Protocol, Unsupported, InvalidInput, Internal };

  /// The engine failed; shows the engine's text alone.
  [[nodiscard]] static SignalOperationError protocol(SignalError error);
  /// `operation` is not offered.
  [[nodiscard]] static SignalOperationError unsupported(std::string operation);
  /// The caller's input was not usable.
  [[nodiscard]] static SignalOperationError invalid_input(std::string text);
  /// Anything else; shows the general error's text alone.
  [[nodiscard]] static SignalOperationError internal(ferrule::ferrobase::support::GeneralError error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The engine's error of Protocol; null otherwise.
  [[nodiscard]] const SignalError* signal_error() const noexcept;
  /// The general error of Internal; null otherwise.
  [[nodiscard]] const ferrule::ferrobase::support::GeneralError* general_error() const noexcept;
  /// The text of Unsupported and InvalidInput; empty otherwise.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  /// The fixed text.
  [[nodiscard]] std::string message() const;
  /// Protocol(..), Unsupported("text"), InvalidInput("text"), Internal(..).
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The SignalError of Protocol, the general error's head of Internal;
  /// null otherwise.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const noexcept;

 private:
  explicit SignalOperationError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::string text_;
  /// The wrapped SignalError (as its chain link) or the general error's head.
  ferrule::ferrobase::support::BoxedError inner_;
  std::shared_ptr<const ferrule::ferrobase::support::GeneralError> general_;
};

}  // namespace ferrule::ferrobase::libsignal::core

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CORE_SIGNAL_OPERATION_ERROR_H
