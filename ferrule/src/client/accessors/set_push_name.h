// set_push_name.h - changing the account's own push name: the device
// record is changed (the background saver writes it), the change is
// published, and the available presence is sent again in the background so
// that contacts see the new name.
//
//   co_await accessors::set_push_name(client, "Desk", send_presence);
#ifndef FERRULE_SRC_CLIENT_ACCESSORS_SET_PUSH_NAME_H
#define FERRULE_SRC_CLIENT_ACCESSORS_SET_PUSH_NAME_H

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::accessors {

/// Sends the available presence: true when sent, false when the user's
/// presence policy suppressed it.
using PresenceSender = std::function<ferrule::ferrobase::support::Task<
    std::expected<bool, ferrule::ferrobase::support::GeneralError>>(std::shared_ptr<Client>)>;

/// Stores `name` as the own push name. When it equals the current one
/// (byte for byte) nothing is stored, published or sent. Otherwise: logs
/// "Updating push name" (debug, ferrule::client::accessors), applies the
/// change to the device record, publishes SelfPushNameUpdated, and starts
/// `send_presence` (when given) as a task of the client's runtime without
/// waiting for it; that task logs "Sent presence after push name update."
/// (debug) when sent, nothing when suppressed, and "Failed to send presence
/// after push name update: {}" (warn) on failure. A client without a
/// device record changes nothing. Cannot fail.
[[nodiscard]] ferrule::ferrobase::support::Task<void> set_push_name(std::shared_ptr<Client> client, std::string name,
                                                                    PresenceSender send_presence);

}  // namespace ferrule::client::accessors

#endif  // FERRULE_SRC_CLIENT_ACCESSORS_SET_PUSH_NAME_H
