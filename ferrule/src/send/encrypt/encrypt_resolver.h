// encrypt_resolver.h - what the outgoing encryption asks of the client:
// device lists of users, the devices' session locks, pre-key bundles, LID
// look-ups, the send counters and the follow-up of a changed identity.
// The client answers through ClientEncryptResolver; tests give their own.
//
//   auto locks = co_await resolver.lock_device_sessions(devices);   // held until dropped
//   auto bundles = co_await resolver.fetch_prekey_bundles_detailed(devices);
//   resolver.record_count(SendCounter::Skipped, skipped);
#ifndef FERRULE_SRC_SEND_ENCRYPT_ENCRYPT_RESOLVER_H
#define FERRULE_SRC_SEND_ENCRYPT_ENCRYPT_RESOLVER_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/ferrobase/src/prekeys/bundle_reader.h"
#include "ferrule/src/client/sessions/session_error.h"

namespace ferrule::send::encrypt {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;
using FetchedBundles = ferrule::ferrobase::prekeys::PreKeyFetchResult;
using SessionError = ferrule::client::sessions::SessionError;

/// The counters of the send path, one atomic counter each.
enum class SendCounter : std::uint8_t {
  NoBundle = 0,        ///< no bundle came back for a device the fetch did not reject
  BundleFailed = 1,    ///< a device's bundle could not be turned into a session
  LookupFailed = 2,    ///< a session lookup failed (per device)
  Rejected = 3,        ///< the fetch rejected a device, whatever the code
  Fetch406 = 4,        ///< the fetch failed as a whole with 406 (per device asked for)
  FetchFailed = 5,     ///< the fetch failed as a whole otherwise (per device asked for)
  SkippedDevices = 6,  ///< devices left out at encryption
};
inline constexpr std::size_t kSendCounterKinds = 7;

/// The session locks of a list of devices, held until this is dropped.
class DeviceSessionLocks {
 public:
  DeviceSessionLocks() = default;
  explicit DeviceSessionLocks(std::vector<ferrule::cache::HeldLock> held) : held_(std::move(held)) {}
  DeviceSessionLocks(DeviceSessionLocks&&) noexcept = default;
  DeviceSessionLocks& operator=(DeviceSessionLocks&&) noexcept = default;
  DeviceSessionLocks(const DeviceSessionLocks&) = delete;
  DeviceSessionLocks& operator=(const DeviceSessionLocks&) = delete;
  ~DeviceSessionLocks() = default;

  [[nodiscard]] std::size_t size() const noexcept { return held_.size(); }

 private:
  std::vector<ferrule::cache::HeldLock> held_;
};

/// Locks the session locks of `devices` in `table`: each distinct Signal
/// address text once, in ascending text order, so that two sends over
/// overlapping device lists cannot each hold one lock the other waits for.
[[nodiscard]] Task<DeviceSessionLocks> lock_sessions_in_order(const ferrule::cache::SessionLockTable& table,
                                                              std::vector<Jid> devices);

/// Every operation is one request of the send path; implementations are
/// shared by the tasks of one client and outlive every call.
class EncryptResolver {
 public:
  virtual ~EncryptResolver() = default;

  /// The device JIDs of `users` (bare JIDs), or the fetch's error.
  [[nodiscard]] virtual Task<std::expected<std::vector<Jid>, GeneralError>> user_devices(std::vector<Jid> users) = 0;
  /// The session locks of `devices` (see lock_sessions_in_order).
  [[nodiscard]] virtual Task<DeviceSessionLocks> lock_device_sessions(std::vector<Jid> devices) = 0;
  /// Adds `amount` to the counter of `kind`; 0 changes nothing.
  virtual void record_count(SendCounter kind, std::uint64_t amount) = 0;
  /// The LID user of a phone-number user, or none.
  [[nodiscard]] virtual Task<std::optional<std::string>> lid_for_phone(std::string phone) = 0;
  /// The bundles of `devices` and the devices the server refused with their
  /// codes; a server error comes back as its code (no answer node).
  [[nodiscard]] virtual Task<std::expected<FetchedBundles, SessionError>> fetch_prekey_bundles_detailed(
      std::vector<Jid> devices) = 0;
  /// Starts, in the background, the follow-up of a device whose identity
  /// key a new session replaced. Must not wait.
  virtual void spawn_for_jid(const Jid& device) = 0;
};

/// Whether the server answered with `code` somewhere in `error`'s causes.
[[nodiscard]] bool has_server_code(const GeneralError& error, std::uint16_t code);

}  // namespace ferrule::send::encrypt

#endif  // FERRULE_SRC_SEND_ENCRYPT_ENCRYPT_RESOLVER_H
