// registry_lookups.h - reading device lists from the registry: the
// device-list cache first, then the protocol store, under both keys of a
// user (LID first). Lookups take no lock and never fail: a store read error
// is logged and counts as not found. A list without devices counts as
// absent everywhere.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_REGISTRY_LOOKUPS_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_REGISTRY_LOOKUPS_H

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::client::device_registry {

/// The device JIDs of `jid` (never an empty list), or none. A list read
/// from the store is put into the cache.
[[nodiscard]] Task<std::optional<std::vector<Jid>>> get_devices_from_registry(RegistryContext registry, Jid jid);

/// One store read for all `keys`; every non-empty record is cached and
/// returned under its user. A store error is logged and gives an empty map.
[[nodiscard]] Task<std::unordered_map<std::string, SharedDeviceList>> load_device_lists_batch(
    RegistryContext registry, std::vector<std::string> keys);

struct BatchLookup {
  /// Device JIDs of every JID found, in the order of the JIDs.
  std::vector<Jid> devices;
  /// The JIDs found nowhere, in order.
  std::vector<Jid> not_found;
};

/// The cache for every JID, then one batched store read for the misses.
[[nodiscard]] Task<BatchLookup> get_devices_batch(RegistryContext registry, std::vector<Jid> jids);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_REGISTRY_LOOKUPS_H
