#include "ferrule/src/cache/group_routing_cache.h"

#include "ferrule/src/cache/cache_store_impl.h"

namespace ferrule::cache {

using ferrule::ferrobase::binary::Jid;

template class PortableCache<Jid, std::shared_ptr<const GroupRoutingInfo>>;
template class TypedCache<Jid, GroupRoutingInfo>;

GroupRoutingCache new_group_routing_cache(const CacheLimit& limit, std::shared_ptr<CacheStore> store,
                                          CacheClock clock) {
  return new_typed_cache<Jid, GroupRoutingInfo>(limit, std::move(store), kGroupRoutingCacheName, std::move(clock));
}

}  // namespace ferrule::cache
