// client_direct_services.h - the direct-message route's services over a
// client's own parts: its LID mapping, device registry and direct-device
// memo, session establishment and outgoing encryption.
//
//   auto services = client_direct_services(client, {.registry = registry, .mapping = mapping});
//   install_direct_send_services(*client, std::move(services));
//
// The services hold the client weakly: they are kept by the client itself.
#ifndef FERRULE_SRC_SEND_DIRECT_CLIENT_DIRECT_SERVICES_H
#define FERRULE_SRC_SEND_DIRECT_CLIENT_DIRECT_SERVICES_H

#include <functional>
#include <memory>
#include <vector>

#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/client/sessions/inflight_sessions.h"
#include "ferrule/src/send/direct/direct_services.h"

namespace ferrule::client::lid_pn {
class LidPnMapping;
}  // namespace ferrule::client::lid_pn

namespace ferrule::send::direct {

struct ClientDirectParts {
  /// The client's device registry (its lifecycle services').
  ferrule::client::device_registry::RegistryContext registry;
  /// The client's LID mapping; null: LIDs are neither queried nor recorded.
  std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> mapping;
  /// The registry of session establishments in progress (shared with the
  /// client's other session checks); null: one of the services' own.
  std::shared_ptr<ferrule::client::sessions::InflightSessions> inflight;
  /// Forgets the cached device lists of users (after a 406 answer).
  std::function<Task<void>(std::vector<Jid> users)> refresh_device_lists;
  /// Starts, in the background, the handling of a contact device whose
  /// identity key a new session replaced. Must not wait.
  std::function<void(const Jid& device)> identity_changed;
  /// The direct-device memo's bound and switch.
  std::uint64_t dm_cache_capacity = 512;
  bool dm_cache_enabled = true;
};

[[nodiscard]] std::shared_ptr<const DirectSendServices> client_direct_services(
    const std::shared_ptr<ferrule::client::Client>& client, ClientDirectParts parts);

}  // namespace ferrule::send::direct

#endif  // FERRULE_SRC_SEND_DIRECT_CLIENT_DIRECT_SERVICES_H
