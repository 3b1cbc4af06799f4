// message_loop_error.h - why the client's message loop stopped: it could not
// be started, the transport disconnected (with the reason the stream ended),
// or the transport's event channel closed.
//
//   MessageLoopError::transport_disconnected(StreamEnded{}).message()
//       -> "transport disconnected: stream ended (EOF)"
#ifndef FERRULE_FERROBASE_SRC_HANDSHAKE_MESSAGE_LOOP_ERROR_H
#define FERRULE_FERROBASE_SRC_HANDSHAKE_MESSAGE_LOOP_ERROR_H

#include <cstdint>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/transport/transport.h"

namespace ferrule::ferrobase::handshake {

class MessageLoopError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { StartFailed, TransportDisconnected, EventChannelClosed };

  /// `what` names what could not be started.
  [[nodiscard]] static MessageLoopError start_failed(std::string what);
  [[nodiscard]] static MessageLoopError transport_disconnected(ferrule::ferrobase::transport::StreamEndReason reason);
  [[nodiscard]] static MessageLoopError event_channel_closed() noexcept;

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// What could not be started (StartFailed); empty otherwise.
  [[nodiscard]] const std::string& what() const noexcept { return what_; }
  /// Why the stream ended (TransportDisconnected); Unknown otherwise.
  [[nodiscard]] const ferrule::ferrobase::transport::StreamEndReason& reason() const noexcept { return reason_; }

  /// "cannot start message loop: ..", "transport disconnected: ..", or
  /// "transport event channel closed".
  [[nodiscard]] std::string message() const;
  /// StartFailed("what"), TransportDisconnected(StreamEnded), EventChannelClosed.
  [[nodiscard]] std::string debug(bool pretty = false) const;

 private:
  explicit MessageLoopError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::string what_;
  ferrule::ferrobase::transport::StreamEndReason reason_ = ferrule::ferrobase::transport::UnknownReason{};
};

}  // namespace ferrule::ferrobase::handshake

#endif  // FERRULE_FERROBASE_SRC_HANDSHAKE_MESSAGE_LOOP_ERROR_H
