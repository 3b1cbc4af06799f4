#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"

#include "ferrule/src/cache/portable_cache_impl.h"

template class ferrule::cache::PortableCache<ferrule::ferrobase::binary::Jid,
                                             ferrule::sender_key_device_cache::SkdmTargetEntry>;

namespace ferrule::sender_key_device_cache {

namespace {

ferrule::cache::PortableCacheOptions<SkdmTargetEntry> memo_options(std::uint64_t capacity) {
  ferrule::cache::PortableCacheOptions<SkdmTargetEntry> options;
  // One entry per group the account sends to: bounded like every cache the
  // network feeds. No time limits: stale entries can never match.
  options.max_capacity = ferrule::cache::network_fed_capacity(capacity, "skdm_target_cache");
  return options;
}

}  // namespace

SenderKeyCaches::SenderKeyCaches(const ferrule::cache::ClientCacheConfig& config, ferrule::cache::CacheClock clock)
    : sender_key_devices_(config.sender_key_device_limit, std::move(clock)),
      skdm_target_cache_(memo_options(config.device_resolution_capacity)) {}

}  // namespace ferrule::sender_key_device_cache
