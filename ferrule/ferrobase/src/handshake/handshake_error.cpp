#include "ferrule/ferrobase/src/handshake/handshake_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::handshake {

using ferrule::ferrobase::support::debug_quoted;
using ferrule::ferrobase::support::debug_tuple;
using ferrule::ferrobase::support::ErrorObject;
using ferrule::ferrobase::support::ErrorValue;
using ferrule::ferrobase::support::GeneralError;
using NoiseHandshakeError = ferrule::ferrobase::noise::HandshakeError;

HandshakeError HandshakeError::transport_failed(GeneralError error) {
  HandshakeError e(Kind::TransportFailed);
  e.transport_ = std::make_shared<const GeneralError>(std::move(error));
  return e;
}

HandshakeError HandshakeError::core(NoiseHandshakeError error) {
  HandshakeError e(Kind::Core);
  e.core_ = std::make_shared<const ErrorValue<NoiseHandshakeError>>(std::move(error));
  return e;
}

HandshakeError HandshakeError::timeout() { return HandshakeError(Kind::Timeout); }

HandshakeError HandshakeError::event_stream_closed() { return HandshakeError(Kind::EventStreamClosed); }

HandshakeError HandshakeError::disconnected() { return HandshakeError(Kind::Disconnected); }

HandshakeError HandshakeError::unexpected_event(std::string event) {
  HandshakeError e(Kind::UnexpectedEvent);
  e.event_ = std::move(event);
  return e;
}

const GeneralError* HandshakeError::transport_error() const noexcept { return transport_.get(); }

const NoiseHandshakeError* HandshakeError::core_error() const noexcept {
  return ferrule::ferrobase::support::error_as<NoiseHandshakeError>(core_.get());
}

std::string HandshakeError::message() const {
  switch (kind_) {
    case Kind::TransportFailed: return "Transport error: " + transport_->message();
    case Kind::Core: return "Core handshake error: " + core_->to_string();
    case Kind::Timeout: return "Timed out waiting for handshake response";
    case Kind::EventStreamClosed: return "Transport event stream closed before handshake completed";
    case Kind::Disconnected: return "Disconnected during handshake";
    case Kind::UnexpectedEvent: return "Unexpected event during handshake: " + event_;
  }
  return {};
}

std::string HandshakeError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::TransportFailed: return debug_tuple("TransportFailed", transport_->debug(pretty), pretty);
    case Kind::Core: return debug_tuple("Core", core_->debug_string(pretty), pretty);
    case Kind::Timeout: return "Timeout";
    case Kind::EventStreamClosed: return "EventStreamClosed";
    case Kind::Disconnected: return "Disconnected";
    case Kind::UnexpectedEvent: return debug_tuple("UnexpectedEvent", debug_quoted(event_), pretty);
  }
  return {};
}

const ErrorObject* HandshakeError::cause() const noexcept {
  switch (kind_) {
    case Kind::TransportFailed: return &transport_->head();
    case Kind::Core: return core_.get();
    default: return nullptr;
  }
}

}  // namespace ferrule::ferrobase::handshake
