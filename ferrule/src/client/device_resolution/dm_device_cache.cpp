#include "ferrule/src/client/device_resolution/dm_device_cache.h"

#include <algorithm>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/portable_cache_impl.h"

template class ferrule::cache::PortableCache<ferrule::ferrobase::binary::Jid,
                                             ferrule::client::device_resolution::DmDeviceCacheEntry>;

namespace ferrule::client::device_resolution {

namespace {

ferrule::cache::PortableCacheOptions<DmDeviceCacheEntry> dm_memo_options(std::uint64_t capacity) {
  ferrule::cache::PortableCacheOptions<DmDeviceCacheEntry> options;
  // One entry per recipient the account sends to; no time limits: an entry
  // is only reused once the change journal proves it current.
  options.max_capacity =
      ferrule::cache::network_fed_capacity(std::max<std::uint64_t>(capacity, 1), "dm_device_cache");
  return options;
}

}  // namespace

DmDeviceResolution::DmDeviceResolution(std::uint64_t capacity, bool enabled)
    : cache_(dm_memo_options(capacity)), enabled_(enabled) {}

}  // namespace ferrule::client::device_resolution
