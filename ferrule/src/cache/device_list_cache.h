// device_list_cache.h - the client's device-list cache: a user's text to
// that user's last known device list, in memory (20,000 users for an hour by
// default) or, when the client has a CacheStore for it, in that store under
// "device_registry".
//
//   auto lists = new_device_list_cache(config.device_list_limit, config.device_list_store);
//   std::shared_ptr<const DeviceList> list = co_await lists.get("5511@...");
#ifndef FERRULE_SRC_CACHE_DEVICE_LIST_CACHE_H
#define FERRULE_SRC_CACHE_DEVICE_LIST_CACHE_H

#include <memory>
#include <string>
#include <string_view>

#include "ferrule/src/cache/cache_store.h"
#include "ferrule/src/cache/record_codecs.h"

namespace ferrule::cache {

inline constexpr std::string_view kDeviceListCacheName = "device_registry";
/// The client's default: 20,000 users, each list kept for an hour.
inline constexpr CacheLimit kDefaultDeviceListLimit{20'000, CacheDuration{3'600, 0}};

/// One user's device list: `user` (the key it is cached and stored under),
/// the devices in the order received, the list's timestamp (Unix seconds),
/// its hash text and the raw identity number of the user's signed key-index
/// list (kept as the bits of an unsigned 32-bit value). Built once, then
/// shared read-only; a change builds a new record.
using DeviceListRecord = DeviceList;
/// One device of a list: its number, its key index when known, whether it
/// is a hosted device.
using DeviceInfo = ferrule::ferrobase::store_backend::DeviceEntry;

using DeviceListCache = TypedCache<std::string, DeviceList>;

}  // namespace ferrule::cache

// Compiled once, in device_list_cache.cpp.
extern template class ferrule::cache::PortableCache<std::string,
                                                    std::shared_ptr<const ferrule::ferrobase::store_backend::DeviceList>>;
extern template class ferrule::cache::TypedCache<std::string, ferrule::ferrobase::store_backend::DeviceList>;

namespace ferrule::cache {

/// Builds the cache, empty: in `store` under "device_registry" (each write
/// kept for `limit.time_to_live`) when there is one, else in memory within
/// `limit`. `clock` replaces the monotonic clock of the memory form (tests).
[[nodiscard]] DeviceListCache new_device_list_cache(const CacheLimit& limit, std::shared_ptr<CacheStore> store,
                                                    CacheClock clock = {});

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_DEVICE_LIST_CACHE_H
