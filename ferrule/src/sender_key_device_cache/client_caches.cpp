#include "ferrule/src/sender_key_device_cache/client_caches.h"

#include <memory>
#include <utility>

#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"

namespace ferrule::sender_key_device_cache {

void install_sender_key_caches(ferrule::cache::ClientCaches& caches, const ferrule::cache::ClientCacheConfig& config,
                               ferrule::cache::CacheClock clock) {
  caches.sender_keys = std::make_shared<SenderKeyCaches>(config, std::move(clock));
  caches.purge_sender_keys = &purge_client_sender_keys;
}

ferrule::ferrobase::support::Task<void> purge_client_sender_keys(const ferrule::cache::ClientCaches& caches) {
  // Held for the whole step, whatever happens to the field meanwhile.
  const std::shared_ptr<const SenderKeyCaches> sender_keys = caches.sender_keys;
  if (!sender_keys) co_return;
  co_await purge_expired(sender_keys->sender_key_devices());
  co_await sender_keys->skdm_target_cache().purge_init_locks();
}

}  // namespace ferrule::sender_key_device_cache
