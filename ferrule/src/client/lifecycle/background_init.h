// background_init.h - the queries a fresh login sends in the background:
// the A/B properties, the blocklist, the privacy settings, the pre-key
// digest check and the own device list, all at once; then the prune of
// expired trusted-contact tokens.
//
//   client->runtime()->spawn(send_background_init_queries(client, services, generation), "background init");
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_BACKGROUND_INIT_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_BACKGROUND_INIT_H

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/src/iq/blocklist/blocklist.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/lifecycle/server_requests.h"
#include "ferrule/src/features/blocklist_error.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::lifecycle {

class LifecycleServices;

/// The task body. Ends at once (with a debug line) when `generation` is no
/// longer current or the connection has closed. Runs the five queries
/// concurrently and waits for all of them (one failing never cancels the
/// others); unless the client is stopping or recycling the connection,
/// logs each failure once and stores the read-receipts privacy setting in
/// the device record (only while `generation` is still current). Always
/// ends with the trusted-contact token prune.
[[nodiscard]] ferrule::ferrobase::support::Task<void> send_background_init_queries(
    std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services, std::uint64_t generation);

/// The account's blocklist from the server.
[[nodiscard]] ferrule::ferrobase::support::Task<
    std::expected<std::vector<ferrule::ferrobase::iq::blocklist::BlocklistEntry>, ferrule::features::BlocklistError>>
get_blocklist(std::shared_ptr<Client> client);

/// The account's privacy settings from the server.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<std::vector<PrivacySetting>, ferrule::request::IqError>>
fetch_privacy_settings(std::shared_ptr<Client> client);

}  // namespace ferrule::client::lifecycle

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_BACKGROUND_INIT_H
