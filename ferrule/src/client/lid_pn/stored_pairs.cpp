#include "ferrule/src/cache/cache_store_impl.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"

template class ferrule::cache::PortableCache<std::string, std::shared_ptr<const std::string>>;
template class ferrule::cache::TypedCache<std::string, std::string>;

namespace ferrule::client::lid_pn {

StoredPairs new_stored_pairs(std::uint64_t max_entries) {
  ferrule::cache::PortableCacheOptions<StoredPairs::Value> options;
  options.max_capacity = max_entries;
  options.eviction_order = ferrule::cache::EvictionOrder::LeastRecentlyUsed;
  return StoredPairs::memory(StoredPairs::Memory(std::move(options)));
}

}  // namespace ferrule::client::lid_pn
