#include "ferrule/ferrobase/src/handshake/message_loop_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::handshake {

using ferrule::ferrobase::transport::StreamEndReason;

MessageLoopError MessageLoopError::start_failed(std::string what) {
  MessageLoopError e(Kind::StartFailed);
  e.what_ = std::move(what);
  return e;
}

MessageLoopError MessageLoopError::transport_disconnected(StreamEndReason reason) {
  MessageLoopError e(Kind::TransportDisconnected);
  e.reason_ = std::move(reason);
  return e;
}

MessageLoopError MessageLoopError::event_channel_closed() noexcept { return MessageLoopError(Kind::EventChannelClosed); }

std::string MessageLoopError::message() const {
  switch (kind_) {
    case Kind::StartFailed: return "cannot start message loop: " + what_;
    case Kind::TransportDisconnected: return "transport disconnected: " + ferrule::ferrobase::transport::to_string(reason_);
    case Kind::EventChannelClosed: return "transport event channel closed";
  }
  return {};
}

std::string MessageLoopError::debug(bool pretty) const {
  using ferrule::ferrobase::support::debug_tuple;
  switch (kind_) {
    case Kind::StartFailed: return debug_tuple("StartFailed", ferrule::ferrobase::support::debug_quoted(what_), pretty);
    case Kind::TransportDisconnected:
      return debug_tuple("TransportDisconnected", ferrule::ferrobase::transport::debug_string(reason_, pretty), pretty);
    case Kind::EventChannelClosed: return "EventChannelClosed";
  }
  return {};
}

}  // namespace ferrule::ferrobase::handshake
