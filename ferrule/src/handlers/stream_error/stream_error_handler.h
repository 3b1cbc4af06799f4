// stream_error_handler.h - the handler of the server's <stream:error>
// stanza: records why the connection is ending for the run loop, sets the
// reconnect rule (log out, replaced, reconnect at once, back off, back off
// longer), publishes the matching client event and closes the connection
// where the server will not.
//
//   router.register_handler("stream:error", handle_stream_error);
//   co_await handle_stream_error(client, stanza);   // always true
//
// | rule            | record     | flags                                   | event          | closes |
// | conflict        | 17         | expected, no auto-reconnect             | Replaced/LoggedOut | yes |
// | 515             | -          | expected                                | -              | yes    |
// | 516, 401        | 15, code   | expected, no auto-reconnect             | LoggedOut      | yes    |
// | 409             | 15, 409    | expected, no auto-reconnect             | StreamReplaced | yes    |
// | 429             | -          | not logged in, +5 attempts, rate limited | StreamError   | no     |
// | 503             | -          | not logged in                           | -              | no     |
// | not well formed | -          | not logged in                           | StreamError    | yes    |
// | ack, unknown    | -          | -                                       | StreamError    | no     |
#ifndef FERRULE_SRC_HANDLERS_STREAM_ERROR_STREAM_ERROR_HANDLER_H
#define FERRULE_SRC_HANDLERS_STREAM_ERROR_STREAM_ERROR_HANDLER_H

#include <chrono>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/response_waiters.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::stream_error {

/// The back-off attempts a rate-limit error adds.
inline constexpr std::uint32_t kRateLimitExtraAttempts = 5;
/// How long the closing task waits for the transport to close; past it the
/// socket is abandoned (the teardown drops it).
inline constexpr std::chrono::seconds kTransportDisconnectLimit{5};

/// Handles one <stream:error> stanza (see the file comment). Runs on the
/// message loop's task; never waits for the socket. Always true (handled).
[[nodiscard]] ferrule::ferrobase::support::Task<bool> handle_stream_error(std::shared_ptr<ferrule::client::Client> client,
                                                                          ferrule::client::NodePtr stanza);

/// Shuts the connection down from the stream-error path: clears
/// is_logged_in, closes the installed transport on a task of its own
/// (bounded by kTransportDisconnectLimit), logs "Notifying connection
/// shutdown from stream error handler" and cancels the connection's tasks.
void shut_down_connection(const std::shared_ptr<ferrule::client::Client>& client);

}  // namespace ferrule::handlers::stream_error

#endif  // FERRULE_SRC_HANDLERS_STREAM_ERROR_STREAM_ERROR_HANDLER_H
