// client_encrypt_resolver.h - the protocol client's answers to the outgoing
// encryption: device lists from the device registry, pre-key bundles from
// the server (checked as the session code checks them), LIDs from the
// LID/phone-number pairs, session locks from the client's lock table, and
// the send counters.
//
//   ClientEncryptResolver resolver(registry, checks, [client](const Jid& device) { ... });
//   auto outcome = co_await encrypt_for_devices(..., resolver, ...);
//   resolver.count(SendCounter::SkippedDevices);
#ifndef FERRULE_SRC_SEND_ENCRYPT_CLIENT_ENCRYPT_RESOLVER_H
#define FERRULE_SRC_SEND_ENCRYPT_CLIENT_ENCRYPT_RESOLVER_H

#include <array>
#include <atomic>
#include <functional>
#include <optional>

#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/client/sessions/prekey_fetch.h"
#include "ferrule/src/send/encrypt/encrypt_resolver.h"

namespace ferrule::send::encrypt {

class ClientEncryptResolver final : public EncryptResolver {
 public:
  /// `identity_changed` runs for each device whose identity a new session
  /// replaced; it must not wait (start a task). Empty: nothing is done.
  ClientEncryptResolver(ferrule::client::device_registry::RegistryContext registry,
                        ferrule::client::sessions::PrekeyChecks checks,
                        std::function<void(const Jid&)> identity_changed = {});

  Task<std::expected<std::vector<Jid>, GeneralError>> user_devices(std::vector<Jid> users) override;
  /// The client's session lock table (one of the resolver's own when the
  /// client has no caches).
  Task<DeviceSessionLocks> lock_device_sessions(std::vector<Jid> devices) override;
  void record_count(SendCounter kind, std::uint64_t amount) override;
  Task<std::optional<std::string>> lid_for_phone(std::string phone) override;
  Task<std::expected<FetchedBundles, SessionError>> fetch_prekey_bundles_detailed(std::vector<Jid> devices) override;
  void spawn_for_jid(const Jid& device) override;

  /// The counter of `kind` so far.
  [[nodiscard]] std::uint64_t count(SendCounter kind) const noexcept;

 private:
  ferrule::client::device_registry::RegistryContext registry_;
  ferrule::client::sessions::PrekeyChecks checks_;
  std::function<void(const Jid&)> identity_changed_;
  std::optional<ferrule::cache::SessionLockTable> own_locks_;
  std::array<std::atomic<std::uint64_t>, kSendCounterKinds> counters_{};
};

}  // namespace ferrule::send::encrypt

#endif  // FERRULE_SRC_SEND_ENCRYPT_CLIENT_ENCRYPT_RESOLVER_H
