#include "ferrule/src/cache/group_device_cache.h"

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/portable_cache_impl.h"

template class ferrule::cache::PortableCache<ferrule::ferrobase::binary::Jid,
                                             ferrule::cache::GroupDeviceEntry>;

namespace ferrule::cache {

namespace {

PortableCacheOptions<GroupDeviceEntry> memo_options(std::uint64_t capacity) {
  PortableCacheOptions<GroupDeviceEntry> options;
  // One entry per group the account sends to, bounded like every cache the
  // network feeds; no time limits: an entry is only reused once proved.
  options.max_capacity = network_fed_capacity(capacity, "group_device_cache");
  return options;
}

}  // namespace

GroupDeviceResolution::GroupDeviceResolution(std::uint64_t capacity, bool enabled)
    : cache_(memo_options(capacity)), enabled_(enabled) {}

}  // namespace ferrule::cache
