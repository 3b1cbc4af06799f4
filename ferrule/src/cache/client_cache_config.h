// client_cache_config.h - the configuration of every cache the client
// builds at construction, and the construction itself.
//
//   ClientCaches caches = build_client_caches(ClientCacheConfig{});
//
// Every one of these caches is filled from what the network sends (group
// metadata, device lists, LID/phone-number pairs, per-address and per-chat
// locks), so none may grow without limit: the defaults are finite, and a
// configuration that asks for an unbounded in-memory cache is given
// kNetworkFedCacheCeiling instead, with a warning naming the cache.
#ifndef FERRULE_SRC_CACHE_CLIENT_CACHE_CONFIG_H
#define FERRULE_SRC_CACHE_CLIENT_CACHE_CONFIG_H

#include <cstdint>
#include <memory>
#include <string_view>

#include "ferrule/src/cache/cache_store.h"
#include "ferrule/src/cache/device_list_cache.h"
#include "ferrule/src/cache/group_routing_cache.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/cache/lock_tables.h"

namespace ferrule::cache {

/// The most entries an in-memory cache fed by the network may hold,
/// whatever its configuration says.
inline constexpr std::uint64_t kNetworkFedCacheCeiling = 100'000;

/// `limit` with an unbounded (or larger than the ceiling) entry bound
/// replaced by kNetworkFedCacheCeiling; logs a warning under
/// "ferrule::cache" naming `cache_name` when it changes anything.
[[nodiscard]] CacheLimit network_fed_limit(CacheLimit limit, std::string_view cache_name);
/// The same for a bare entry bound.
[[nodiscard]] std::uint64_t network_fed_capacity(std::uint64_t capacity, std::string_view cache_name);

/// What the client builder configures for the client's caches. A store,
/// when given, keeps that cache's entries instead of memory (the store
/// bounds itself); without one the cache lives in memory within its limit.
struct ClientCacheConfig {
  CacheLimit group_routing = kDefaultGroupRoutingLimit;
  std::shared_ptr<CacheStore> group_routing_store;
  CacheLimit device_lists = kDefaultDeviceListLimit;
  std::shared_ptr<CacheStore> device_list_store;
  LidPnCacheSettings lid_pn;
  std::shared_ptr<CacheStore> lid_pn_store;
  std::uint64_t session_locks = kDefaultSessionLockCapacity;
  std::uint64_t chat_locks = kDefaultChatLockCapacity;
};

/// The caches a client owns.
struct ClientCaches {
  GroupRoutingCache group_routing;
  DeviceListCache device_lists;
  std::shared_ptr<LidPnCache> lid_pn;
  SessionLockTable session_locks;
  ChatLockTable chat_locks;
};

/// Builds every cache of `config`, empty, each in-memory one bounded (see
/// network_fed_limit). `clock` replaces the monotonic clock of the timed
/// in-memory caches (tests).
[[nodiscard]] ClientCaches build_client_caches(const ClientCacheConfig& config, CacheClock clock = {});

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_CLIENT_CACHE_CONFIG_H
