// session_establisher.h - makes sure devices have Signal sessions before a
// send encrypts for them: devices without one get their pre-key bundles
// fetched (one request per 50 devices) and a session built from each, and
// the new sessions are made durable before the call succeeds.
//
//   SessionEstablisher sessions(client, {.sessions = store, .identities = ids, .random = rng}, registry);
//   ORVO_CO_TRY_VOID(co_await sessions.ensure_sessions_for_send(devices));
//
// Several tasks may ask for the same devices at once: the registry of
// establishments in progress lets one of them fetch and build a session
// per address while the others wait for it; a caller that fails or is
// cancelled abandons its claims, and the waiters retry them. Each build
// runs under the device's session lock (the client's `session_locks`),
// which decryption and the send path's session loads take too.
#ifndef FERRULE_SRC_CLIENT_SESSIONS_SESSION_ESTABLISHER_H
#define FERRULE_SRC_CLIENT_SESSIONS_SESSION_ESTABLISHER_H

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/storage/interfaces.h"
#include "ferrule/ferrobase/src/prekeys/bundle_reader.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/sessions/inflight_sessions.h"
#include "ferrule/src/client/sessions/session_error.h"

namespace ferrule::client::sessions {

using ferrule::ferrobase::support::Task;

/// Rounds of ensure_sessions before it gives up on abandoned devices.
inline constexpr std::size_t kEnsureAttempts = 3;
/// Devices in one pre-key request.
inline constexpr std::size_t kEstablishChunk = 50;

/// The Signal stores sessions are read from and written to (borrowed: they
/// outlive the establisher), and the randomness of new sessions.
struct SignalStores {
  ferrule::ferrobase::libsignal::protocol::storage::SessionRecordStore& sessions;
  ferrule::ferrobase::libsignal::protocol::storage::IdentityKeyRecordStore& identities;
  ferrule::ferrobase::libsignal::core::RandomSource& random;
};

/// What the establisher asks of the rest of the client; every hook may be
/// empty (then it is skipped).
struct SessionHooks {
  /// Forget the cached device lists of these users (bare JIDs, distinct).
  std::function<Task<void>(std::vector<Jid> users)> refresh_device_lists;
  /// Make the Signal state durable; the error's text on failure.
  std::function<Task<std::expected<void, std::string>>()> persist_signal_state;
  /// Checks a companion's signed identity in the pre-key answer.
  ferrule::ferrobase::prekeys::DeviceIdentityCheck check_device_identity;
  /// Account keys the client already trusts.
  ferrule::ferrobase::prekeys::KnownAccountKeys known_account_keys;
  /// Starts, in the background, the handling of a contact whose identity
  /// key a new session replaced (device JID). Must not wait.
  std::function<void(const Jid& device)> identity_changed;
};

/// The outcome of one pre-key request.
struct EstablishSummary {
  std::size_t succeeded = 0;
  std::size_t missing = 0;
  std::size_t failed = 0;
};

class SessionEstablisher {
 public:
  SessionEstablisher(std::shared_ptr<Client> client, SignalStores stores, std::shared_ptr<InflightSessions> registry,
                     SessionHooks hooks = {});

  /// Makes sure each device has a session: devices the store knows a
  /// session for are skipped, the others are claimed and established (or
  /// waited for when another caller holds them). Up to kEnsureAttempts
  /// rounds when other callers abandon devices. Sessions built are durable
  /// when it succeeds.
  [[nodiscard]] Task<std::expected<void, SessionError>> ensure_sessions(std::vector<Jid> devices);

  /// The send and retry paths' entry: an empty list succeeds at once;
  /// otherwise waits for the end of the connection's offline delivery
  /// (Client::wait_for_offline_sync, which always ends) and ensures the
  /// sessions of `devices`.
  [[nodiscard]] Task<std::expected<void, SessionError>> ensure_sessions_for_send(std::vector<Jid> devices);

  /// One pre-key request for up to kEstablishChunk devices; a session built
  /// from every bundle returned for a device asked for, each under its
  /// session lock, then one durable flush when any was built. Missing
  /// bundles and bundles the engine refuses do not fail the call. It fails
  /// with the request's error (after refreshing every user of the chunk
  /// when the server answered 406), with PrimaryDeviceRejected when the
  /// server refused a primary device with 406 (after refreshing the users
  /// of the 406 entries; no session is built then), or with the flush's
  /// error.
  [[nodiscard]] Task<std::expected<EstablishSummary, SessionError>> establish_sessions(std::vector<Jid> devices);

  [[nodiscard]] const std::shared_ptr<InflightSessions>& registry() const noexcept { return registry_; }
  [[nodiscard]] const std::shared_ptr<Client>& client() const noexcept { return client_; }

 private:
  /// One round of ensure_sessions; the devices found abandoned.
  [[nodiscard]] Task<std::expected<std::vector<Jid>, SessionError>> ensure_round(std::vector<Jid> devices);
  /// Builds the session of `device` from `bundle` under the device's
  /// session lock; hands a replaced identity key to the hook afterwards.
  [[nodiscard]] Task<ferrule::ferrobase::libsignal::protocol::storage::Result<void>> build_session(
      const Jid& device, ferrule::ferrobase::libsignal::protocol::PreKeyBundle bundle);
  /// Forgets the device lists of the distinct users of `devices`.
  [[nodiscard]] Task<void> invalidate_device_lists_for(const std::vector<Jid>& devices);
  /// The lock table of the client's caches, or the establisher's own when
  /// the client has none.
  [[nodiscard]] const ferrule::cache::SessionLockTable& session_locks() const;

  std::shared_ptr<Client> client_;
  SignalStores stores_;
  std::shared_ptr<InflightSessions> registry_;
  SessionHooks hooks_;
  std::shared_ptr<ferrule::cache::ClientCaches> caches_;
  /// Made only when the client has no caches.
  std::optional<ferrule::cache::SessionLockTable> own_locks_;
};

}  // namespace ferrule::client::sessions

#endif  // FERRULE_SRC_CLIENT_SESSIONS_SESSION_ESTABLISHER_H
