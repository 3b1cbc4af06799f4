// connect_error.cpp - texts and debug forms of ConnectError.
#include "ferrule/src/request/connect_error.h"

#include <array>
#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/duration_debug.h"

namespace ferrule::request {

namespace support = ferrule::ferrobase::support;

namespace {

constexpr std::array<std::string_view, 8> kConnectErrorKindNames = {
    "AlreadyConnected", "NotActivated", "ShutDown", "Paused", "StepTimeout", "AppVersion", "TransportOpen", "Handshake",
};

}  // namespace

std::string_view kind_name(ConnectError::Kind kind) noexcept { return kConnectErrorKindNames[static_cast<std::size_t>(kind)]; }

ConnectError ConnectError::step_timeout(std::chrono::nanoseconds timeout, ConnectStep step) {
  ConnectError error(Kind::StepTimeout);
  error.timeout_ = timeout;
  error.step_ = step;
  return error;
}

ConnectError ConnectError::handshake(HandshakeError inner) {
  ConnectError error(Kind::Handshake);
  error.handshake_ = std::move(inner);
  return error;
}

ConnectError ConnectError::app_version(std::string cause) {
  ConnectError error(Kind::AppVersion);
  error.cause_ = std::move(cause);
  return error;
}

ConnectError ConnectError::transport_open(std::string cause) {
  ConnectError error(Kind::TransportOpen);
  error.cause_ = std::move(cause);
  return error;
}

std::string ConnectError::chain_text() const {
  if (cause_.empty()) return message();
  return message() + ": " + cause_;
}

std::string ConnectError::message() const {
  switch (kind_) {
    case Kind::AlreadyConnected:
      return "client is already connected";
    case Kind::NotActivated:
      return "client construction did not activate";
    case Kind::ShutDown:
      return "client has been shut down";
    case Kind::Paused:
      return "client is paused";
    case Kind::StepTimeout:
      return std::string(ferrule::ferrobase::handshake::to_string(step_)) + " timed out after " +
             support::debug_duration(timeout_);
    case Kind::AppVersion:
      return "failed to resolve app version";
    case Kind::TransportOpen:
      return "failed to open transport";
    case Kind::Handshake:
      return handshake_->message();
  }
  return "unknown connect error";
}

std::string ConnectError::debug_string(bool pretty) const {
  const auto name = kind_name(kind_);
  if (kind_ == Kind::StepTimeout) {
    return support::DebugStruct(name, pretty)
        .field("timeout", support::debug_duration(timeout_))
        .field("step", ferrule::ferrobase::handshake::debug_name(step_))
        .finish();
  }
  if (kind_ == Kind::Handshake) return support::DebugTuple(name, pretty).field(handshake_->debug(pretty)).finish();
  return std::string(name);
}

}  // namespace ferrule::request
