#include "ferrule/src/cache/client_cache_config.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::cache {

std::uint64_t network_fed_capacity(std::uint64_t capacity, std::string_view cache_name) {
  if (capacity <= kNetworkFedCacheCeiling) return capacity;
  ferrule::ferrobase::support::logger_for("ferrule::cache")
      ->warn("The {} cache is fed by the network and cannot be unbounded; keeping at most {} entries", cache_name,
             kNetworkFedCacheCeiling);
  return kNetworkFedCacheCeiling;
}

CacheLimit network_fed_limit(CacheLimit limit, std::string_view cache_name) {
  limit.max_capacity = network_fed_capacity(limit.max_capacity, cache_name);
  return limit;
}

ClientCaches build_client_caches(const ClientCacheConfig& config, CacheClock clock) {
  LidPnCacheSettings lid_pn = config.lid_pn;
  if (!config.lid_pn_store) lid_pn.max_entries = network_fed_capacity(lid_pn.max_entries, "LID/phone-number");
  const CacheLimit groups =
      config.group_routing_store ? config.group_routing : network_fed_limit(config.group_routing, kGroupRoutingCacheName);
  const CacheLimit lists =
      config.device_list_store ? config.device_lists : network_fed_limit(config.device_lists, kDeviceListCacheName);
  return ClientCaches{
      new_group_routing_cache(groups, config.group_routing_store, clock),
      new_device_list_cache(lists, config.device_list_store, clock),
      new_lid_pn_caches(lid_pn, config.lid_pn_store, clock),
      new_session_lock_table(network_fed_capacity(config.session_locks, "session lock")),
      new_chat_lock_table(network_fed_capacity(config.chat_locks, "chat lock")),
  };
}

}  // namespace ferrule::cache
