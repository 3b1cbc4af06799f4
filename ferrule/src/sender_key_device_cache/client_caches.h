// client_caches.h - puts the sender-key caches into the client's cache set:
// the caches themselves, built from the client's cache configuration, and
// the maintenance sweep's step that drops their expired records (the cache
// library runs the sweep but cannot name these types).
//
//   auto caches = std::make_shared<ClientCaches>(build_client_caches(config));
//   sender_key_device_cache::install_sender_key_caches(*caches, config);
#ifndef FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_CLIENT_CACHES_H
#define FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_CLIENT_CACHES_H

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/client_cache_config.h"

namespace ferrule::sender_key_device_cache {

/// Builds `caches.sender_keys` from `config` (sender_key_device_limit,
/// device_resolution_capacity) and installs its sweep step. `clock`
/// replaces the monotonic clock (tests).
void install_sender_key_caches(ferrule::cache::ClientCaches& caches, const ferrule::cache::ClientCacheConfig& config,
                               ferrule::cache::CacheClock clock = {});

/// The sweep's step: the sender-key device cache loses its expired
/// records; the distribution-target memo, which has no time limits, only
/// its idle initialisation locks. Does nothing without sender-key caches.
[[nodiscard]] ferrule::ferrobase::support::Task<void> purge_client_sender_keys(
    const ferrule::cache::ClientCaches& caches);

}  // namespace ferrule::sender_key_device_cache

#endif  // FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_CLIENT_CACHES_H
