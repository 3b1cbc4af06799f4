#include "ferrule/src/handlers/notification/devices/device_records.h"

#include <memory>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/src/client/device_registry/apply_device_lists.h"
#include "ferrule/src/client/device_registry/user_keys.h"
#include "ferrule/src/handlers/notification/devices/device_handling.h"
#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::handlers::notification::devices {

namespace device_registry = ferrule::client::device_registry;

Task<std::optional<FoundRecord>> get_device_record(RegistryContext registry, std::string user) {
  if (!registry.topology) co_return std::nullopt;
  std::vector<std::string> keys{user};
  if (registry.lid_pn) {
    auto resolving = device_registry::user_key_for_user(registry.lid_pn, user);
    keys = device_registry::key_texts(co_await std::move(resolving));
  }
  for (const auto& key : keys) {
    auto cached_read = registry.topology->cached(key);
    auto cached = co_await std::move(cached_read);
    if (cached && !cached->devices.empty()) co_return FoundRecord{.key = key, .keys = keys, .record = std::move(cached)};
    if (!registry.store) continue;
    auto reading = registry.store->get_device_list(key);
    auto stored = co_await std::move(reading);
    if (!stored) {
      ferrule::ferrobase::support::logger_for(device_registry::kLogTarget)
          ->warn("Failed to read device list for {}: {}", ferrule::handlers::redacted_id(key), stored.error().message());
      continue;
    }
    if (!*stored || (*stored)->devices.empty()) continue;
    auto record = std::make_shared<const DeviceList>(std::move(**stored));
    auto filling = registry.topology->fill(key, record);
    co_await std::move(filling);
    co_return FoundRecord{.key = key, .keys = keys, .record = std::move(record)};
  }
  co_return std::nullopt;
}

Task<std::expected<void, GeneralError>> store_device_record(RegistryContext registry, FoundRecord found,
                                                           DeviceList changed) {
  changed.user = found.key;
  auto row = changed;
  auto caching = registry.topology->store(found.key, std::make_shared<const DeviceList>(std::move(changed)), found.keys);
  co_await std::move(caching);
  if (!registry.store) co_return std::expected<void, GeneralError>{};
  std::vector<DeviceList> rows;
  rows.push_back(std::move(row));
  auto writing = registry.store->update_device_lists(std::move(rows));
  auto written = co_await std::move(writing);
  if (!written) {
    co_return std::unexpected(GeneralError::context("Failed to update device list in backend", std::move(written).error()));
  }
  co_return std::expected<void, GeneralError>{};
}

Task<void> clear_device_record(RegistryContext registry, std::string user, DeviceList record) {
  std::vector<std::uint16_t> companions;
  for (const auto& device : record.devices) {
    if (device.device_id != 0) companions.push_back(device.device_id);
  }
  if (companions.empty()) co_return;
  ferrule::ferrobase::support::logger_for(device_registry::kLogTarget)
      ->info("Clearing device record for user {}: removing {} non-primary device(s)",
             ferrule::handlers::redacted_id(user), companions.size());
  auto deleting = device_registry::delete_sessions_for_devices(std::move(registry), std::move(user), std::move(companions));
  co_await std::move(deleting);
}

}  // namespace ferrule::handlers::notification::devices
