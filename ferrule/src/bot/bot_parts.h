// bot_parts.h - what the bot adds to a freshly built client before it is
// started: the pairing slots, the handler of the pairing-code
// notifications, and the lifecycle services over a device registry made of
// the client's store and caches.
#ifndef FERRULE_SRC_BOT_BOT_PARTS_H
#define FERRULE_SRC_BOT_BOT_PARTS_H

#include <memory>

#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::bot {

/// The device registry of `client`: its store, a device topology over its
/// device-list cache, its LID/phone-number caches with a lock of their own,
/// and its clock's wall time. The context names no client (each operation
/// is given one), so that services holding it can live on the client.
[[nodiscard]] ferrule::client::device_registry::RegistryContext registry_context(
    const std::shared_ptr<ferrule::client::Client>& client);

/// Installs a fresh pair-code slot and QR rotation slot (where none is
/// installed), ClientServices over registry_context() (where no services
/// are installed), and the pairing-code notification handler unless the
/// client's router already has a <notification> handler.
void install_bot_parts(const std::shared_ptr<ferrule::client::Client>& client);

}  // namespace ferrule::bot

#endif  // FERRULE_SRC_BOT_BOT_PARTS_H
