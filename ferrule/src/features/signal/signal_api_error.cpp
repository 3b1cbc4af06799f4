#include "ferrule/src/features/signal/signal_api_error.h"

#include <fmt/format.h>

namespace ferrule::features::signal {

SignalApiError SignalApiError::protocol(SignalError error) {
  SignalApiError e(Kind::Protocol);
  e.signal_ = std::move(error);
  return e;
}

SignalApiError SignalApiError::unsupported(std::string text) {
  SignalApiError e(Kind::Unsupported);
  e.text_ = std::move(text);
  return e;
}

SignalApiError SignalApiError::invalid_input(std::string text) {
  SignalApiError e(Kind::InvalidInput);
  e.text_ = std::move(text);
  return e;
}

SignalApiError SignalApiError::internal(GeneralError error) {
  if (const auto* engine = error.find<SignalError>()) return protocol(*engine);
  SignalApiError e(Kind::Internal);
  e.internal_ = std::move(error);
  return e;
}

std::string SignalApiError::message() const {
  switch (kind_) {
    case Kind::Protocol:
      return signal_->message();
    case Kind::Unsupported:
      return fmt::format("unsupported signal operation: {}", text_);
    case Kind::InvalidInput:
      return fmt::format("invalid signal input: {}", text_);
    case Kind::Internal:
      return internal_->chain_text();
  }
  return {};
}

const ferrule::ferrobase::support::ErrorObject* SignalApiError::cause() const {
  if (kind_ == Kind::Internal) return &internal_->head();
  return nullptr;
}

}  // namespace ferrule::features::signal
