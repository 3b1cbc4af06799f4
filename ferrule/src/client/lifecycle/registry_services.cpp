#include "ferrule/src/client/lifecycle/registry_services.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::lifecycle {

device_registry::RegistryContext RegistryServices::registry_for(const std::shared_ptr<Client>& client) const {
  auto registry = registry_;
  if (!registry.client) registry.client = client;
  return registry;
}

Task<VoidResult> RegistryServices::resync_own_devices(std::shared_ptr<Client> client) {
  std::vector<Jid> users;
  if (const auto& persistence = client->persistence()) {
    const auto device = persistence->device_snapshot();
    if (device->pn) users.push_back(device->pn->to_bare());
    if (device->lid) users.push_back(device->lid->to_bare());
  }
  if (users.empty()) co_return VoidResult{};
  const auto registry = registry_for(client);
  ORVO_CO_TRY_VOID(co_await device_registry::refresh_user_devices(registry, users));
  ORVO_CO_TRY(devices, co_await device_registry::get_user_devices(registry, std::move(users)));
  ferrule::ferrobase::support::logger_for("ferrule::usync")
      ->info("Re-synced own device list: {} device(s) updated", devices.size());
  co_return VoidResult{};
}

Task<void> RegistryServices::invalidate_device_cache(std::shared_ptr<Client> client, Jid user) {
  auto registry = registry_for(client);
  co_await device_registry::invalidate_device_cache(std::move(registry), std::string(user.user.view()));
}

Task<std::expected<std::size_t, GeneralError>> RegistryServices::fetch_user_devices(std::shared_ptr<Client> client,
                                                                                    std::vector<Jid> users) {
  auto registry = registry_for(client);
  ORVO_CO_TRY(devices, co_await device_registry::get_user_devices(std::move(registry), std::move(users)));
  co_return devices.size();
}

}  // namespace ferrule::client::lifecycle
