#include "ferrule/src/client/device_registry/invalidation.h"

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/src/cache/client_cache_config.h"

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/overload.h"
#include "ferrule/src/client/device_registry/user_keys.h"
#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"

namespace ferrule::client::device_registry {

namespace {

std::string device_text(const std::string& user, JidServer server, std::uint16_t device) {
  Jid jid;
  jid.user = ferrule::ferrobase::binary::CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid.to_string();
}

}  // namespace

Task<void> invalidate_device_cache(RegistryContext registry, std::string user) {
  auto held = co_await registry.topology->lock();
  co_await invalidate_device_cache_locked(std::move(registry), std::move(user));
}

Task<void> invalidate_device_cache_locked(RegistryContext registry, std::string user) {
  const auto key = co_await user_key_for_user(registry.lid_pn, user);
  const auto keys = key_texts(key);
  for (const auto& text : keys) {
    co_await registry.topology->drop(text);
    auto deleted = co_await registry.store->delete_device_list(text);
    if (!deleted) {
      ferrule::ferrobase::support::logger_for(kLogTarget)
          ->warn("Failed to delete device registry from DB for {}: {}", text, deleted.error().message());
    }
    co_await registry.topology->drop(text);
  }
  // A refresh that asked the server before this point must not apply its
  // answer over the cleared lists: it checks the journal under the lock.
  registry.topology->journal().record(keys);
  ferrule::ferrobase::support::logger_for(kLogTarget)
      ->debug("Invalidated device cache for user: {} ({})", user, key.debug());
}

Task<std::expected<void, ferrule::ferrobase::store_backend::StoreError>> forget_device_sender_keys(
    RegistryContext registry, std::string user, std::uint16_t device) {
  const auto key = co_await user_key_for_user(registry.lid_pn, user);
  const auto [pn, lid] = std::visit(ferrule::ferrobase::support::Overload{
                                        [](const DeviceUserKey::LidWithPn& k) { return std::pair(k.pn, k.lid); },
                                        [](const DeviceUserKey::PnWithLid& k) { return std::pair(k.pn, k.lid); },
                                        [](const DeviceUserKey::Unknown& k) { return std::pair(k.user, k.user); },
                                    },
                                    key.key);
  std::vector<std::string> rows{
      device_text(pn, JidServer::Pn, device),
      device_text(lid, JidServer::Lid, device),
      device_text(pn, JidServer::Hosted, device),
      device_text(lid, JidServer::HostedLid, device),
  };
  auto deleting = registry.store->delete_sender_key_device_rows(std::move(rows));
  auto deleted = co_await std::move(deleting);
  // The in-memory records go whatever the store said: a record that still
  // names the device as a holder would keep the next send from giving it
  // the key.
  const auto caches = registry.client ? registry.client->caches() : nullptr;
  if (caches && caches->sender_keys) {
    for (const auto& text : key_texts(key)) {
      auto forgetting =
          ferrule::sender_key_device_cache::forget_devices(caches->sender_keys->sender_key_devices(), text, device);
      co_await std::move(forgetting);
    }
  }
  co_return deleted;
}

}  // namespace ferrule::client::device_registry
