#include "ferrule/src/cache/group_routing_cache.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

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

struct GroupCacheCell::Slot {
  std::once_flag once;
  std::optional<GroupRoutingCache> cache;
  /// Set (release) once `cache` is built, so built() needs no lock.
  std::atomic<const GroupRoutingCache*> ready{nullptr};
};

GroupCacheCell::GroupCacheCell(CacheLimit limit, std::shared_ptr<CacheStore> store, CacheClock clock)
    // The bound is settled now, so a configuration the ceiling overrides is
    // reported when the client is built, not at some later first use.
    : limit_(store ? limit : network_fed_limit(limit, kGroupRoutingCacheName)),
      store_(std::move(store)),
      clock_(std::move(clock)),
      slot_(std::make_unique<Slot>()) {}

GroupCacheCell::GroupCacheCell(GroupCacheCell&&) noexcept = default;
GroupCacheCell& GroupCacheCell::operator=(GroupCacheCell&&) noexcept = default;
GroupCacheCell::~GroupCacheCell() = default;

const GroupRoutingCache& GroupCacheCell::get(const std::function<void()>& on_first_use) const {
  if (const auto* ready = slot_->ready.load(std::memory_order_acquire)) return *ready;
  std::call_once(slot_->once, [&] {
    if (on_first_use) on_first_use();
    slot_->cache.emplace(new_group_routing_cache(limit_, store_, clock_));
    slot_->ready.store(&*slot_->cache, std::memory_order_release);
  });
  return *slot_->cache;
}

const GroupRoutingCache* GroupCacheCell::built() const noexcept {
  return slot_->ready.load(std::memory_order_acquire);
}

}  // namespace ferrule::cache
