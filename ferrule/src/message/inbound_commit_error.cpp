#include "ferrule/src/message/inbound_commit_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::message {

namespace support = ferrobase::support;
using ferrobase::libsignal::core::SignalError;

InboundCommitError InboundCommitError::corrupt_key(std::string text) {
  InboundCommitError error(Kind::CorruptKey);
  error.text_ = std::move(text);
  return error;
}

InboundCommitError InboundCommitError::storage(support::GeneralError general) {
  InboundCommitError error(Kind::Storage);
  error.inner_ = general.boxed();
  return error;
}

InboundCommitError InboundCommitError::iq(request::IqError iq_error) {
  InboundCommitError error(Kind::Iq);
  error.inner_ = support::box_error(std::move(iq_error));
  return error;
}

InboundCommitError InboundCommitError::signal(SignalError signal_error) {
  InboundCommitError error(Kind::Signal);
  error.inner_ = support::box_error(std::move(signal_error));
  return error;
}

const request::IqError* InboundCommitError::iq_error() const {
  return kind_ == Kind::Iq ? support::error_as<request::IqError>(inner_.get()) : nullptr;
}

const SignalError* InboundCommitError::signal_error() const {
  return kind_ == Kind::Signal ? support::error_as<SignalError>(inner_.get()) : nullptr;
}

std::optional<support::GeneralError> InboundCommitError::storage_error() const {
  if (kind_ != Kind::Storage) return std::nullopt;
  return support::GeneralError::from(inner_);
}

std::string InboundCommitError::message() const {
  switch (kind_) {
    case Kind::CorruptKey:
      return "corrupt signed pre-key material: " + text_;
    case Kind::Storage:
      return "signal storage failure: " + inner_->to_string();
    case Kind::Iq:
      return "IQ request failed: " + inner_->to_string();
    case Kind::Signal:
      return inner_->to_string();
    case Kind::DrainCommitFailed:
      return "inbound drain batch commit failed; Signal cache left unflushed so the server redelivers";
    case Kind::DrainShuttingDown:
      return "client dropping while inbound drain is active; skipping Signal flush";
  }
  return {};
}

std::string InboundCommitError::debug(bool pretty) const {
  const auto wrapped = [&](std::string_view name) {
    return support::DebugTuple(name, pretty).field(inner_->debug_string(pretty)).finish();
  };
  switch (kind_) {
    case Kind::CorruptKey:
      return support::DebugTuple("CorruptKey", pretty).field(support::debug_quoted(text_)).finish();
    case Kind::Storage:
      return wrapped("Storage");
    case Kind::Iq:
      return wrapped("Iq");
    case Kind::Signal:
      return wrapped("Signal");
    case Kind::DrainCommitFailed:
      return "DrainCommitFailed";
    case Kind::DrainShuttingDown:
      return "DrainShuttingDown";
  }
  return {};
}

}  // namespace ferrule::message
