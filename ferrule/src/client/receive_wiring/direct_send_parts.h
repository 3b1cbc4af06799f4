// direct_send_parts.h - the direct-message route's services installed on a
// client whose receive side is being assembled: over its lifecycle
// services' device registry and the receive side's LID mapping, with the
// device-list refresh of the lifecycle services and the identity follow-up
// of the installed decrypt hooks.
//
//   install_direct_send_parts(client, wiring->lid_mapping);
#ifndef FERRULE_SRC_CLIENT_RECEIVE_WIRING_DIRECT_SEND_PARTS_H
#define FERRULE_SRC_CLIENT_RECEIVE_WIRING_DIRECT_SEND_PARTS_H

#include <memory>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::client::lid_pn {
class LidPnMapping;
}  // namespace ferrule::client::lid_pn

namespace ferrule::client::receive_wiring {

/// Installs the services unless the client has some; false (nothing
/// installed) without lifecycle services over a device registry.
bool install_direct_send_parts(const std::shared_ptr<Client>& client,
                               const std::shared_ptr<ferrule::client::lid_pn::LidPnMapping>& mapping);

/// Drops the cached and stored device lists of `users` through the client's
/// lifecycle services (nothing when the client or its services are gone);
/// the follow-up both the decryption and the direct sends use after an
/// identity change.
[[nodiscard]] ferrule::ferrobase::support::Task<void> forget_device_lists(
    std::weak_ptr<Client> weak, std::vector<ferrule::ferrobase::binary::Jid> users);

}  // namespace ferrule::client::receive_wiring

#endif  // FERRULE_SRC_CLIENT_RECEIVE_WIRING_DIRECT_SEND_PARTS_H
