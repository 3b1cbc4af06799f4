// client_services.h - the lifecycle services backed by what the client
// itself has: the end of offline delivery is the client's own offline-sync
// wait, the unified session its own announcement, and the Signal session
// lookup goes to the client's Signal cache (and, behind it, its store). The device-list operations are
// RegistryServices'; everything else keeps the defaults.
//
//   auto services = std::make_shared<ClientServices>(registry);
//   client->install_lifecycle_services(services);
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_CLIENT_SERVICES_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_CLIENT_SERVICES_H

#include <memory>

#include "ferrule/src/client/lifecycle/registry_services.h"

namespace ferrule::client::lifecycle {

class ClientServices : public RegistryServices {
 public:
  using RegistryServices::RegistryServices;

  /// Client::wait_for_offline_sync: the end of the current connection's
  /// offline delivery, the end of the connection, or the client's own
  /// completion after its time-out.
  [[nodiscard]] Task<void> wait_for_offline_sync(std::shared_ptr<Client> client) override;
  /// ferrule::client::send_unified_session (never sends one id twice in a row).
  [[nodiscard]] Task<void> send_unified_session(std::shared_ptr<Client> client) override;
  /// Whether the client's store holds a session with device `jid`. The
  /// Signal cache is not asked: a session not yet flushed counts as absent.
  /// "Failed to check session for {jid}: {store error}" when the store
  /// fails, "session lookup is not available in this client" when the
  /// client has no store.
  [[nodiscard]] Task<std::expected<bool, GeneralError>> session_exists(std::shared_ptr<Client> client,
                                                                       Jid jid) override;
};

}  // namespace ferrule::client::lifecycle

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_CLIENT_SERVICES_H
