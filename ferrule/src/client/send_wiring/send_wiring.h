// send_wiring.h - the send side of a client as the application builds it:
// the send entry's services (the direct, group and peer routes, the
// message-secret environment, the trusted-contact token issuance) and the
// client's public send.
//
//   const auto built = co_await ClientBuilder(...).build();
//   install_receive_pipeline(*built);
//   install_send_pipeline(*built);            // after the receive side: shares its secret environment
//   auto receipt = co_await (*built)->send_message(chat, message);
//
// Installing twice keeps the first installation.
#ifndef FERRULE_SRC_CLIENT_SEND_WIRING_SEND_WIRING_H
#define FERRULE_SRC_CLIENT_SEND_WIRING_SEND_WIRING_H

#include <memory>

#include "ferrule/src/send/entry/entry_services.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::send_wiring {

/// The entry's services over the client's own parts (not installed).
[[nodiscard]] ferrule::send::entry::EntryServices make_entry_services(const std::shared_ptr<Client>& client);

/// Installs the entry's services and the public send on `client`; the
/// services installed then (the first installation's).
std::shared_ptr<const ferrule::send::entry::EntryServices> install_send_pipeline(const std::shared_ptr<Client>& client);

}  // namespace ferrule::client::send_wiring

#endif  // FERRULE_SRC_CLIENT_SEND_WIRING_SEND_WIRING_H
