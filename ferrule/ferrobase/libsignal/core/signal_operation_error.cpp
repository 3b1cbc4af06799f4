#include "ferrule/ferrobase/libsignal/core/signal_operation_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::libsignal::core {

using ferrule::ferrobase::support::debug_quoted;
using ferrule::ferrobase::support::debug_tuple;
using ferrule::ferrobase::support::ErrorObject;
using ferrule::ferrobase::support::ErrorValue;
using ferrule::ferrobase::support::GeneralError;

SignalOperationError SignalOperationError::protocol(SignalError error) {
  SignalOperationError e(Kind::Protocol);
  e.inner_ = std::make_shared<const ErrorValue<SignalError>>(std::move(error));
  return e;
}

SignalOperationError SignalOperationError::unsupported(std::string operation) {
  SignalOperationError e(Kind::Unsupported);
  e.text_ = std::move(operation);
  return e;
}

SignalOperationError SignalOperationError::invalid_input(std::string text) {
  SignalOperationError e(Kind::InvalidInput);
  e.text_ = std::move(text);
  return e;
}

SignalOperationError SignalOperationError::internal(GeneralError error) {
  SignalOperationError e(Kind::Internal);
  e.inner_ = error.boxed();
  e.general_ = std::make_shared<const GeneralError>(std::move(error));
  return e;
}

const SignalError* SignalOperationError::signal_error() const noexcept {
  if (kind_ != Kind::Protocol) return nullptr;
  return ferrule::ferrobase::support::error_as<SignalError>(inner_.get());
}

const GeneralError* SignalOperationError::general_error() const noexcept {
  return kind_ == Kind::Internal ? general_.get() : nullptr;
}

std::string SignalOperationError::message() const {
  switch (kind_) {
    case Kind::Protocol:
    case Kind::Internal: return inner_->to_string();
    case Kind::Unsupported: return "unsupported signal operation: " + text_;
    case Kind::InvalidInput: return "invalid signal input: " + text_;
  }
  return {};
}

std::string SignalOperationError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::Protocol: return debug_tuple("Protocol", inner_->debug_string(pretty), pretty);
    case Kind::Unsupported: return debug_tuple("Unsupported", debug_quoted(text_), pretty);
    case Kind::InvalidInput: return debug_tuple("InvalidInput", debug_quoted(text_), pretty);
    case Kind::Internal: return debug_tuple("Internal", inner_->debug_string(pretty), pretty);
  }
  return {};
}

const ErrorObject* SignalOperationError::cause() const noexcept { return inner_.get(); }

}  // namespace ferrule::ferrobase::libsignal::core
