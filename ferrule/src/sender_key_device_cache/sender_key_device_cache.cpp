#include "ferrule/src/sender_key_device_cache/sender_key_device_cache.h"

#include <utility>
#include <vector>

#include "ferrule/src/cache/portable_cache_impl.h"

template class ferrule::cache::PortableCache<std::string, ferrule::sender_key_device_cache::RecordRef>;

namespace ferrule::sender_key_device_cache {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::Task;

namespace {

ferrule::cache::PortableCacheOptions<RecordRef> options_of(const ferrule::cache::CacheLimit& limit,
                                                           ferrule::cache::CacheClock clock) {
  ferrule::cache::PortableCacheOptions<RecordRef> options;
  // One record per group the account sends to, and groups arrive from the
  // network: the bound is never lifted.
  options.max_capacity = ferrule::cache::network_fed_capacity(limit.max_capacity, "sender_key_devices");
  options.time_to_idle = limit.time_to_live;  // this setting's duration is a time to idle
  options.clock = std::move(clock);
  return options;
}

}  // namespace

SenderKeyDeviceCache::SenderKeyDeviceCache(const ferrule::cache::CacheLimit& limit, ferrule::cache::CacheClock clock)
    : table_(options_of(limit, std::move(clock))) {}

Task<RecordRef> get_or_load(const SenderKeyDeviceCache& cache, std::string group, RecordLoader load) {
  // The fast path: a cached record, without building the loader.
  std::optional<RecordRef> cached = co_await cache.table().get(group);
  if (cached && *cached) co_return std::move(*cached);
  const std::string key = std::move(group);
  auto init = [load = std::move(load), key]() -> Task<RecordRef> {
    auto loading = load(key);
    RecordRef record = co_await std::move(loading);
    // A loader has no failure: a missing record reads as an empty one.
    if (!record) record = std::make_shared<const SenderKeyDeviceRecord>();
    co_return record;
  };
  auto getting = cache.table().get_or_init(key, std::move(init));
  co_return co_await std::move(getting);
}

Task<void> invalidate_group(const SenderKeyDeviceCache& cache, std::string group) {
  co_await cache.table().remove(group);
}

Task<void> forget_devices(const SenderKeyDeviceCache& cache, std::string user, std::uint16_t device) {
  const std::string& user_text = user;
  std::vector<std::string> listing;
  {
    // The snapshot is taken under the shared lock; the records are searched
    // after it is released.
    auto entries = co_await cache.table().snapshot();
    for (auto& [group, record] : entries) {
      if (!record) continue;
      auto it = record->devices_by_user.find(user_text);
      if (it == record->devices_by_user.end()) continue;
      for (const DeviceKeyState& state : it->second) {
        if (state.device == device) {
          listing.push_back(std::move(group));
          break;
        }
      }
    }
  }
  for (const std::string& group : listing) co_await cache.table().remove(group);
}

Task<void> forget_in_place(const SenderKeyDeviceCache& cache, std::string group, std::vector<Jid> devices) {
  std::optional<RecordRef> cached = co_await cache.table().get(group);
  if (cached && *cached) (void)clear_flags(**cached, devices);
}

Task<void> purge_expired(const SenderKeyDeviceCache& cache) { co_await cache.table().purge_expired(); }

}  // namespace ferrule::sender_key_device_cache
