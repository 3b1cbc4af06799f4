// client_host.h - the own sender-key operations over a protocol client: its
// caches and chat locks, its store's tracking rows, its Signal cache, its
// device record and its durable Signal write.
//
//   co_await sender_keys::force_rotate_own_sender_key(sender_keys::client_sender_key_host(client), group);
#ifndef FERRULE_SRC_CLIENT_SENDER_KEYS_CLIENT_HOST_H
#define FERRULE_SRC_CLIENT_SENDER_KEYS_CLIENT_HOST_H

#include <memory>

#include "ferrule/src/client/sender_keys/sender_key_host.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::sender_keys {

/// The host of `client`. A client without caches gets caches of its own
/// for the call (its chat locks then serialise nothing with others); a
/// client without a store gets rows whose every operation fails ("no
/// protocol store"). The other address form of a user is looked up in the
/// client's LID/phone-number pairs, then in the store's mapping rows. The
/// durable step is Client::persist_signal_state_logged; it does nothing
/// once the client is gone.
[[nodiscard]] SenderKeyHost client_sender_key_host(const std::shared_ptr<Client>& client);

}  // namespace ferrule::client::sender_keys

#endif  // FERRULE_SRC_CLIENT_SENDER_KEYS_CLIENT_HOST_H
