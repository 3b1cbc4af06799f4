// success_handler.h - the handler of the server's <success> stanza, its
// answer to an accepted login: claims the login for the connection, starts
// a new login generation, reads the account's LID and starts the
// post-login sequence.
//
//   co_await handle_success(client, stanza);   // always true
#ifndef FERRULE_SRC_HANDLERS_LOGIN_SUCCESS_HANDLER_H
#define FERRULE_SRC_HANDLERS_LOGIN_SUCCESS_HANDLER_H

#include <memory>
#include <optional>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/response_waiters.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::login {

/// The "lid" attribute of a <success> stanza as a JID. Absent: a warning
/// "LID not found in <success> stanza. Group messaging may fail."; not a
/// JID: a warning "Failed to parse LID from success stanza: {}" with the
/// value in its redacted form. Either way none, and the login goes on.
[[nodiscard]] std::optional<ferrule::ferrobase::binary::Jid> success_lid(const ferrule::ferrobase::binary::Node& stanza);

/// Runs the login bookkeeping (lifecycle::begin_login: ignored while a
/// disconnect is expected or when already logged in), reads the LID and
/// spawns the post-login sequence for the new generation with the client's
/// lifecycle services (the defaults when none are installed). Does not
/// wait for the sequence. Always true (handled).
[[nodiscard]] ferrule::ferrobase::support::Task<bool> handle_success(std::shared_ptr<ferrule::client::Client> client,
                                                                     ferrule::client::NodePtr stanza);

}  // namespace ferrule::handlers::login

#endif  // FERRULE_SRC_HANDLERS_LOGIN_SUCCESS_HANDLER_H
