#include "ferrule/src/cache/lid_pn_cache.h"

#include "ferrule/src/cache/cache_store_impl.h"

namespace ferrule::cache {

template class PortableCache<std::string, std::shared_ptr<const LidPnEntry>>;
template class TypedCache<std::string, LidPnEntry>;

namespace {

PortableCacheOptions<EntryCache::Value> memory_options(
    const LidPnCacheSettings& settings, const CacheClock& clock) {
  PortableCacheOptions<EntryCache::Value> options;
  options.max_capacity = settings.max_entries;
  options.time_to_live = settings.time_to_live;
  options.clock = clock;
  options.eviction_order = EvictionOrder::LeastRecentlyUsed;
  return options;
}

}  // namespace

std::shared_ptr<LidPnCache> new_lid_pn_caches(const LidPnCacheSettings& settings,
                                              std::shared_ptr<CacheStore> store,
                                              CacheClock clock) {
  if (store) {
    auto by_lid = EntryCache::store(store, std::string(kByLidName), settings.time_to_live);
    auto by_pn = EntryCache::store(std::move(store), std::string(kByPnName), settings.time_to_live);
    return std::make_shared<LidPnCache>(std::move(by_lid), std::move(by_pn));
  }
  auto by_lid = EntryCache::memory(EntryCache::Memory(memory_options(settings, clock)));
  auto by_pn = EntryCache::memory(EntryCache::Memory(memory_options(settings, clock)));
  return std::make_shared<LidPnCache>(std::move(by_lid), std::move(by_pn));
}

}  // namespace ferrule::cache
