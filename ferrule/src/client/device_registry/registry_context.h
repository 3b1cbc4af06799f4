// registry_context.h - what the device registry's operations work on: the
// client (for usync requests), the protocol store, the device topology and
// the LID-PN cache with its lock.
//
//   auto registry = make_registry_context(client, store, device_lists, lid_pn, now_seconds);
//   auto devices = co_await get_devices_from_registry(registry, jid);
//
// Lock order, everywhere: the LID-PN lock, then the device-topology lock;
// released in the reverse order; no server request while either is held.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_REGISTRY_CONTEXT_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_REGISTRY_CONTEXT_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/key_index_watermarks.h"
#include "ferrule/src/client/device_topology/device_topology.h"

namespace ferrule::client::device_registry {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::store_backend::DeviceList;
using ferrule::ferrobase::store_backend::StoreBackend;
using ferrule::ferrobase::support::Task;
using device_topology::SharedDeviceList;
using cache::DeviceInfo;
using cache::DeviceListRecord;

/// The log target of every operation of the device registry.
inline constexpr std::string_view kLogTarget = "ferrule::client::device_registry";

/// Shared handles only: copying a context is cheap, and coroutines take it
/// by value.
struct RegistryContext {
  /// Sends the usync requests (refreshes only; lookups never use it).
  std::shared_ptr<Client> client;
  std::shared_ptr<StoreBackend> store;
  std::shared_ptr<device_topology::DeviceTopology> topology;
  std::shared_ptr<cache::LidPnCache> lid_pn;
  /// The LID-PN lock when there is no LID-PN cache; with one, its own lock
  /// (`lid_pn->lock()`, the same mutex as `lid_pn->write_lock()`) is taken
  /// instead, before the device-topology lock by every task that takes both.
  std::shared_ptr<ferrule::ferrobase::support::AsyncMutex> lid_pn_lock;
  /// Unix seconds stamped on lists written by a refresh (the system clock
  /// when empty).
  std::function<std::int64_t()> now_seconds;
  /// The newest verified key-index list stamp per user (stale lists are
  /// refused); created by make_registry_context.
  std::shared_ptr<KeyIndexWatermarks> key_index_marks;
  /// Replaces the lookup of a user's account identity key (tests). Empty:
  /// the own account's key for the own user, else the identity of the
  /// user's primary device as the Signal store holds it.
  std::function<Task<std::optional<std::array<std::uint8_t, 32>>>(Jid user)> account_key;
};

/// A registry over `device_lists` and `pairs`, as a client sets one up: a
/// new device topology whose change journal also records the pairs'
/// changes, and the pairs' own write lock as the registry's LID-PN lock.
[[nodiscard]] RegistryContext make_registry_context(std::shared_ptr<Client> client,
                                                    std::shared_ptr<StoreBackend> store,
                                                    cache::DeviceListCache device_lists,
                                                    std::shared_ptr<cache::LidPnCache> pairs,
                                                    std::function<std::int64_t()> now_seconds);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_REGISTRY_CONTEXT_H
