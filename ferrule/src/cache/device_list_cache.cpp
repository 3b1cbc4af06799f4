#include "ferrule/src/cache/device_list_cache.h"

#include "ferrule/src/cache/cache_store_impl.h"

namespace ferrule::cache {

template class PortableCache<std::string, std::shared_ptr<const DeviceList>>;
template class TypedCache<std::string, DeviceList>;

DeviceListCache new_device_list_cache(const CacheLimit& limit, std::shared_ptr<CacheStore> store, CacheClock clock) {
  return new_typed_cache<std::string, DeviceList>(limit, std::move(store), kDeviceListCacheName, std::move(clock));
}

}  // namespace ferrule::cache
