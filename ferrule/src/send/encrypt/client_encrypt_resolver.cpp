// client_encrypt_resolver.cpp - each operation forwarded to the part of the
// client that answers it.
#include "ferrule/src/send/encrypt/client_encrypt_resolver.h"

#include <utility>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/device_refresh.h"

namespace ferrule::send::encrypt {

ClientEncryptResolver::ClientEncryptResolver(ferrule::client::device_registry::RegistryContext registry,
                                             ferrule::client::sessions::PrekeyChecks checks,
                                             std::function<void(const Jid&)> identity_changed)
    : registry_(std::move(registry)), checks_(std::move(checks)), identity_changed_(std::move(identity_changed)) {
  const auto caches = registry_.client ? registry_.client->caches() : nullptr;
  if (!caches) own_locks_.emplace(ferrule::cache::new_session_lock_table(ferrule::cache::kDefaultSessionLockCapacity));
}

Task<std::expected<std::vector<Jid>, GeneralError>> ClientEncryptResolver::user_devices(std::vector<Jid> users) {
  auto fetch = ferrule::client::device_registry::fetch_user_devices(registry_, users);
  co_return co_await std::move(fetch);
}

Task<DeviceSessionLocks> ClientEncryptResolver::lock_device_sessions(std::vector<Jid> devices) {
  // The caches stay alive while the locks are taken.
  const auto caches = registry_.client ? registry_.client->caches() : nullptr;
  const ferrule::cache::SessionLockTable& table = caches ? caches->session_locks : *own_locks_;
  auto locking = lock_sessions_in_order(table, std::move(devices));
  co_return co_await std::move(locking);
}

void ClientEncryptResolver::record_count(SendCounter kind, std::uint64_t amount) {
  if (amount == 0) return;
  counters_.at(static_cast<std::size_t>(kind)).fetch_add(amount, std::memory_order_relaxed);
}

std::uint64_t ClientEncryptResolver::count(SendCounter kind) const noexcept {
  return counters_[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
}

Task<std::optional<std::string>> ClientEncryptResolver::lid_for_phone(std::string phone) {
  if (!registry_.lid_pn) co_return std::nullopt;
  const auto pairs = registry_.lid_pn;
  auto lookup = ferrule::cache::lid_pn_cache::lid_for_phone(*pairs, phone);
  auto lid = co_await std::move(lookup);
  if (!lid) co_return std::nullopt;
  co_return lid->str();
}

Task<std::expected<FetchedBundles, SessionError>> ClientEncryptResolver::fetch_prekey_bundles_detailed(
    std::vector<Jid> devices) {
  auto fetch = ferrule::client::sessions::fetch_prekey_bundles_mapped(registry_.client, std::move(devices), checks_);
  co_return co_await std::move(fetch);
}

void ClientEncryptResolver::spawn_for_jid(const Jid& device) {
  if (identity_changed_) identity_changed_(device);
}

}  // namespace ferrule::send::encrypt
