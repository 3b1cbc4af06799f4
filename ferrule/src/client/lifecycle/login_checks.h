// login_checks.h - the checks a fresh login runs in the background, one
// after the other: the Signal session with the account's own primary
// phone, the one-time pre-keys on the server (uploaded when the server
// lacks them) and the signed pre-key's rotation.
//
//   client->runtime()->spawn(login_checks(client, services, generation), "login checks");
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_LOGIN_CHECKS_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_LOGIN_CHECKS_H

#include <cstdint>
#include <expected>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/client_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::lifecycle {

class LifecycleServices;

/// The task body: ends at once when `generation` is no longer current;
/// runs the session check and the pre-key upload check; skips the rotation
/// check when `generation` has changed meanwhile. A failure is logged
/// (only while the client runs without an expected disconnect) and the next
/// check still runs.
[[nodiscard]] ferrule::ferrobase::support::Task<void> login_checks(std::shared_ptr<Client> client,
                                                                    std::shared_ptr<LifecycleServices> services,
                                                                    std::uint64_t generation);

/// Logs whether a session with the own LID device 0, or else the own
/// phone-number device 0, exists; creates nothing. NotLoggedIn when the
/// device record has no phone-number JID (or the client none).
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ferrule::request::ClientError>>
check_primary_phone_session(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services);

/// Uploads one-time pre-keys when the device record says the server lacks
/// them, holding the pre-key upload lock for the whole upload and checking
/// the record again once the lock is held (an upload that finished
/// meanwhile is not repeated).
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ferrule::ferrobase::support::GeneralError>>
upload_login_prekeys(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services);

}  // namespace ferrule::client::lifecycle

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_LOGIN_CHECKS_H
