// failure_handler.h - the handler of the server's <failure> stanza, its
// refusal of a login: records the reason for the run loop, decides whether
// the run loop reconnects (only after 500 and 503) and publishes the
// matching client event. It closes nothing; the server ends the stream.
//
//   co_await handle_failure(client, stanza);   // always true
//
// | reason                      | event                               |
// | 401, 403, 406               | LoggedOut (on connect)              |
// | 405                         | ClientOutdated                      |
// | 402 with code and expire    | TemporaryBan                        |
// | anything else               | ConnectFailure                      |
#ifndef FERRULE_SRC_HANDLERS_LOGIN_FAILURE_HANDLER_H
#define FERRULE_SRC_HANDLERS_LOGIN_FAILURE_HANDLER_H

#include <cstdint>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/response_waiters.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::login {

/// The smallest ban expiry (seconds) whose milliseconds no longer fit a
/// signed 64-bit count; such a ban is reported as a plain connect failure.
inline constexpr std::uint64_t kBanExpireLimitSeconds = 9'223'372'036'854'776;

/// Handles one <failure> stanza (see the file comment), in order: marks the
/// disconnect expected, stores {reason index, reason code} as the last
/// stream error, turns auto-reconnect off unless the reason is 500 or 503
/// (for those the disconnect becomes unexpected again, so the run loop backs
/// off and reconnects), cancels the connection's tasks, publishes the event.
/// Always true (handled).
[[nodiscard]] ferrule::ferrobase::support::Task<bool> handle_failure(std::shared_ptr<ferrule::client::Client> client,
                                                                     ferrule::client::NodePtr stanza);

}  // namespace ferrule::handlers::login

#endif  // FERRULE_SRC_HANDLERS_LOGIN_FAILURE_HANDLER_H
