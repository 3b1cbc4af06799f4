#include "ferrule/src/client/lifecycle/registry_services.h"

#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/features/rotate_key/rotate_signed_pre_key.h"
#include "ferrule/src/prekeys/key_digest_check.h"
#include "ferrule/src/prekeys/prekey_upload.h"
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

Task<std::expected<std::size_t, GeneralError>> RegistryServices::sync_user_devices(std::shared_ptr<Client> client,
                                                                                   std::vector<Jid> users) {
  auto registry = registry_for(client);
  ORVO_CO_TRY(devices, co_await device_registry::sync_user_devices(std::move(registry), std::move(users)));
  co_return devices.size();
}

ferrule::prekeys::PrekeySettings RegistryServices::prekey_settings() {
  // Shares ownership of these services when they are shared, so that a
  // waiter queued for the lock never outlives it.
  std::shared_ptr<void> owner = weak_from_this().lock();
  return ferrule::prekeys::PrekeySettings{
      .lock = std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>(std::move(owner), &prekey_upload_lock()),
      .wanted_pre_key_count = wanted_pre_key_count_};
}

Task<VoidResult> RegistryServices::validate_prekey_digest(std::shared_ptr<Client> client) {
  auto check = ferrule::prekeys::validate_key_digest(std::move(client), prekey_settings());
  co_return co_await std::move(check);
}

Task<VoidResult> RegistryServices::upload_login_prekeys(std::shared_ptr<Client> client) {
  const auto settings = prekey_settings();
  auto upload = ferrule::prekeys::upload_pre_keys(std::move(client), settings);
  co_return co_await std::move(upload);
}

Task<VoidResult> RegistryServices::rotate_signed_pre_key(std::shared_ptr<Client> client) {
  auto rotation = ferrule::features::rotate_key::rotate_signed_pre_key(std::move(client), rotation_lock_);
  co_return co_await std::move(rotation);
}

}  // namespace ferrule::client::lifecycle
