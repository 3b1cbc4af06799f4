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
  // Without a client (tests) the resolver keeps a table of its own; with
  // one, the client's one table of address locks is used.
  if (!registry_.client)
    own_locks_.emplace(ferrule::cache::new_session_lock_table(ferrule::cache::kDefaultSessionLockCapacity));
}

Task<std::expected<std::vector<Jid>, GeneralError>> ClientEncryptResolver::user_devices(std::vector<Jid> users) {
  auto fetch = ferrule::client::device_registry::fetch_user_devices(registry_, users);
  co_return co_await std::move(fetch);
}

Task<DeviceSessionLocks> ClientEncryptResolver::lock_device_sessions(std::vector<Jid> devices) {
  // The client's one table, shared with the receive decryption and the
  // retry repair (the copy shares the same locks).
  const ferrule::cache::SessionLockTable table =
      registry_.client ? registry_.client->signal_address_locks() : *own_locks_;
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
