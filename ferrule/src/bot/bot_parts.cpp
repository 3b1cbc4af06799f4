#include "ferrule/src/bot/bot_parts.h"

#include <chrono>
#include <utility>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_topology/device_topology.h"
#include "ferrule/src/client/lifecycle/client_services.h"
#include "ferrule/src/pair/qr_rotation_slot.h"
#include "ferrule/src/pair_code/link_code_notification.h"
#include "ferrule/src/pair_code/pair_code_state.h"

namespace ferrule::bot {

using ferrule::client::Client;
using ferrule::client::device_registry::RegistryContext;

RegistryContext registry_context(const std::shared_ptr<Client>& client) {
  const auto caches = client->caches();
  auto device_lists =
      caches ? caches->device_lists : ferrule::cache::new_device_list_cache(ferrule::cache::kDefaultDeviceListLimit, nullptr);
  auto lid_pn = caches ? caches->lid_pn : ferrule::cache::new_lid_pn_caches({}, nullptr);
  auto registry = ferrule::client::device_registry::make_registry_context(nullptr, client->store(), std::move(device_lists),
                                                                           std::move(lid_pn), {});
  if (auto clock = client->clock()) {
    registry.now_seconds = [clock = std::move(clock)] {
      return static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(clock->system_now().time_since_epoch()).count());
    };
  }
  return registry;
}

void install_bot_parts(const std::shared_ptr<Client>& client) {
  (void)client->install_pair_code_slot(std::make_shared<ferrule::pair_code::PairCodeSlot>());
  (void)client->install_qr_rotation_slot(std::make_shared<ferrule::pair::QrRotationSlot>());
  if (!client->lifecycle_services()) {
    (void)client->install_lifecycle_services(
        std::make_shared<ferrule::client::lifecycle::ClientServices>(registry_context(client)));
  }
  // A general notification handler, when one is registered, routes these
  // notifications itself.
  if (!client->stanza_router().lookup("notification")) {
    (void)client->stanza_router().add(std::make_shared<ferrule::pair_code::LinkCodeNotificationHandler>());
  }
}

}  // namespace ferrule::bot
