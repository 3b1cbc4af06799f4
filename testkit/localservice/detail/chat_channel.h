// chat_channel.h - one accepted chat WebSocket, as the chat session sees it:
// binary messages in and out, a normal close, an abrupt drop and an abort.
#ifndef TESTKIT_LOCALSERVICE_DETAIL_CHAT_CHANNEL_H
#define TESTKIT_LOCALSERVICE_DETAIL_CHAT_CHANNEL_H

#include <optional>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "testkit/localservice/service_keys.h"

namespace testkit::localservice::detail {

class ChatChannel {
 public:
  virtual ~ChatChannel() = default;

  /// The next message's bytes; none once the connection has ended (the
  /// reason is then in end_reason()).
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<std::optional<Bytes>> read() = 0;
  /// Writes one binary message; false when the connection is gone.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<bool> write(Bytes message) = 0;
  /// Closes the WebSocket with a normal close.
  virtual ferrule::ferrobase::support::Task<void> close() = 0;
  /// Closes the TCP connection at once (the peer reads the end of the
  /// stream).
  virtual void drop() = 0;
  /// Aborts the TCP connection: the peer reads a reset, with neither a
  /// WebSocket close nor the end of the stream before it.
  virtual void reset() = 0;
  /// How the connection ended, e.g. "client closed (1000)".
  [[nodiscard]] virtual std::string end_reason() const = 0;
};

}  // namespace testkit::localservice::detail

#endif  // TESTKIT_LOCALSERVICE_DETAIL_CHAT_CHANNEL_H
