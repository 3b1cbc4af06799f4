// device_records.h - one user's stored device list as the notification
// handlers read and patch it: found under the user's registry keys (LID
// first), written back under the key it was found under, its companions'
// sessions cleared.
//
//   auto held = co_await registry.topology->lock();
//   auto found = co_await get_device_record(registry, user);
//   if (found) ORVO_CO_TRY_VOID(co_await store_device_record(registry, *found, std::move(changed)));
#ifndef FERRULE_SRC_HANDLERS_NOTIFICATION_DEVICES_DEVICE_RECORDS_H
#define FERRULE_SRC_HANDLERS_NOTIFICATION_DEVICES_DEVICE_RECORDS_H

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::handlers::notification::devices {

using ferrule::client::device_registry::DeviceList;
using ferrule::client::device_registry::RegistryContext;
using ferrule::client::device_registry::SharedDeviceList;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

/// A user's list and where it was found.
struct FoundRecord {
  /// The registry key the list is stored under.
  std::string key;
  /// All keys of the user (LID first), each recorded as changed on a write.
  std::vector<std::string> keys;
  SharedDeviceList record;
};

/// The user's non-empty list: the device-list cache, then the store, under
/// each key of the user in turn. A store read error is logged and counts as
/// not found. Takes no lock.
[[nodiscard]] Task<std::optional<FoundRecord>> get_device_record(RegistryContext registry, std::string user);

/// Writes `changed` under `found.key`: the cache with one journal change of
/// every key, then the store ("Failed to update device list in backend"
/// with the store's error). The caller holds the device-topology lock.
[[nodiscard]] Task<std::expected<void, GeneralError>> store_device_record(RegistryContext registry,
                                                                         FoundRecord found, DeviceList changed);

/// Deletes the Signal sessions of the user's companion devices listed in
/// `record` (under every address form of the user).
[[nodiscard]] Task<void> clear_device_record(RegistryContext registry, std::string user, DeviceList record);

}  // namespace ferrule::handlers::notification::devices

#endif  // FERRULE_SRC_HANDLERS_NOTIFICATION_DEVICES_DEVICE_RECORDS_H
