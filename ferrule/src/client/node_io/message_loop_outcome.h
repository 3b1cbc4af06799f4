// message_loop_outcome.h - how one run of the message loop ended, as the
// connection driver reads it.
//
//   auto outcome = co_await client->run_message_loop();
//   if (std::holds_alternative<RecycledStream>(outcome)) ...   // server closed normally
#ifndef FERRULE_SRC_CLIENT_NODE_IO_MESSAGE_LOOP_OUTCOME_H
#define FERRULE_SRC_CLIENT_NODE_IO_MESSAGE_LOOP_OUTCOME_H

#include <variant>

#include "ferrule/ferrobase/src/handshake/message_loop_error.h"
#include "ferrule/src/client/close_reason.h"

namespace ferrule::client {

using ferrule::ferrobase::handshake::MessageLoopError;

/// The client itself ended the connection (stop signal or
/// expected_disconnect).
struct ExpectedDisconnect {
  friend bool operator==(const ExpectedDisconnect&, const ExpectedDisconnect&) = default;
};

/// The server ended the stream normally (no close code, 1000 or 1001, or
/// the stream ended): connect again.
struct RecycledStream {
  CloseReason reason;
  friend bool operator==(const RecycledStream&, const RecycledStream&) = default;
};

/// ExpectedDisconnect, RecycledStream, or the error that ended the loop:
/// "cannot start message loop: {}", "transport disconnected: {}" or
/// "transport event channel closed".
using MessageLoopOutcome = std::variant<ExpectedDisconnect, RecycledStream, MessageLoopError>;

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_NODE_IO_MESSAGE_LOOP_OUTCOME_H
