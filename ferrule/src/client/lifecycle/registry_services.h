// registry_services.h - the device-list operations of the post-login and
// <ib> tasks over the client's device registry: the re-sync of the
// account's own device lists, the invalidation of a user's cached list and
// the fetch of the lists of several users.
//
//   auto services = std::make_shared<RegistryServices>(registry);
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_REGISTRY_SERVICES_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_REGISTRY_SERVICES_H

#include <cstddef>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/prekeys/prekey_lock.h"

namespace ferrule::client::lifecycle {

/// LifecycleServices whose device-list operations go to a device registry
/// and whose pre-key operations go to the client's pre-key code; every
/// other operation keeps its default.
///
/// The registry's `client` may be left null: each operation then works for
/// the client it is called with. Services installed on their own client
/// must leave it null, or the client and its services keep each other
/// alive and neither is ever freed.
class RegistryServices : public LifecycleServices {
 public:
  explicit RegistryServices(device_registry::RegistryContext registry) : registry_(std::move(registry)) {}

  /// Refreshes the lists of the own phone-number and LID users (bare; each
  /// only where the device record has it) in one usync query and logs
  /// "Re-synced own device list: {} device(s) updated" (target
  /// ferrule::usync) with the number of own devices the registry then holds.
  /// Fails with the refresh's error; succeeds at once with no own JID.
  [[nodiscard]] Task<VoidResult> resync_own_devices(std::shared_ptr<Client> client) override;
  /// Drops `user`'s list from the cache and the store.
  [[nodiscard]] Task<void> invalidate_device_cache(std::shared_ptr<Client> client, Jid user) override;
  /// The device lists of `users`, from the registry and the server; the
  /// number of devices.
  [[nodiscard]] Task<std::expected<std::size_t, GeneralError>> fetch_user_devices(std::shared_ptr<Client> client,
                                                                                 std::vector<Jid> users) override;
  [[nodiscard]] Task<std::expected<std::size_t, GeneralError>> sync_user_devices(std::shared_ptr<Client> client,
                                                                               std::vector<Jid> users) override;

  // [SECTION] trusted-contact tokens (registry_tctoken.cpp)

  /// Deletes the trusted-contact token rows whose token and sender halves
  /// have both expired (send/tctoken); the store's error otherwise.
  [[nodiscard]] Task<VoidResult> prune_expired_tc_tokens(std::shared_ptr<Client> client) override;

  // [SECTION] pre-keys

  /// The server key digest check (a missing record gets the pre-keys again,
  /// retried with pauses that never hold prekey_upload_lock()).
  [[nodiscard]] Task<VoidResult> validate_prekey_digest(std::shared_ptr<Client> client) override;
  /// One pre-key batch; the caller holds prekey_upload_lock().
  [[nodiscard]] Task<VoidResult> upload_login_prekeys(std::shared_ptr<Client> client) override;
  /// The signed pre-key rotation, when due.
  [[nodiscard]] Task<VoidResult> rotate_signed_pre_key(std::shared_ptr<Client> client) override;
  /// The batch size of pre-key uploads.
  void set_wanted_pre_key_count(std::size_t count) noexcept { wanted_pre_key_count_ = count; }
  /// What the pre-key operations share: prekey_upload_lock() (kept alive
  /// with these services when they are shared) and the batch size.
  [[nodiscard]] ferrule::prekeys::PrekeySettings prekey_settings();

  // [SECTION] device registry

  /// The registry these services work on, for the notification handlers
  /// that change device lists under the same locks; its client is `client`
  /// when it names none.
  [[nodiscard]] device_registry::RegistryContext registry(const std::shared_ptr<Client>& client) const {
    return registry_for(client);
  }

 protected:
  /// The registry, its client filled in with `client` when it has none.
  [[nodiscard]] device_registry::RegistryContext registry_for(const std::shared_ptr<Client>& client) const;

 private:
  device_registry::RegistryContext registry_;
  std::size_t wanted_pre_key_count_ = ferrule::prekeys::kDefaultWantedPreKeyCount;
  /// Lets one signed pre-key rotation run at a time (only ever tried).
  ferrule::ferrobase::support::AsyncMutex rotation_lock_;
};

}  // namespace ferrule::client::lifecycle

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_REGISTRY_SERVICES_H
