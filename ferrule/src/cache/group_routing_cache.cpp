#include "ferrule/src/cache/group_routing_cache.h"

#include "ferrule/src/cache/cache_store_impl.h"
#include "ferrule/src/cache/client_cache_config.h"

namespace ferrule::cache {

using ferrule::ferrobase::binary::Jid;

template class PortableCache<Jid, std::shared_ptr<const GroupRoutingInfo>>;
template class TypedCache<Jid, GroupRoutingInfo>;

GroupRoutingCache new_group_routing_cache(const CacheLimit& limit, std::shared_ptr<CacheStore> store,
                                          CacheClock clock) {
  // Group metadata arrives from the network: an in-memory cache of it is
  // never unbounded.
  const CacheLimit bounded = store ? limit : network_fed_limit(limit, kGroupRoutingCacheName);
  return new_typed_cache<Jid, GroupRoutingInfo>(bounded, std::move(store), kGroupRoutingCacheName, std::move(clock));
}

}  // namespace ferrule::cache
