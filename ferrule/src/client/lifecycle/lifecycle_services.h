// lifecycle_services.h - what the post-login tasks and the <ib> handler's
// tasks call on the client's other subsystems: offline delivery, pre-keys,
// sessions, the device registry, trusted-contact tokens, app-state sync,
// presence and the connection's own controls.
//
//   auto services = std::make_shared<LifecycleServices>();   // defaults
//   client->runtime()->spawn(post_login_sequence(lid, generation, client, services), "post-login");
//
// Each operation is virtual: the subsystem that provides it overrides it.
// Until it does, the default answers an "unavailable" error (or does the
// least that keeps the sequence going, as noted per operation), so that a
// login still reaches the Connected state. Shared by the tasks of every
// connection of one client; the state kept here (the bootstrap gate and
// the pre-key upload lock) is the client's.
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_LIFECYCLE_SERVICES_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_LIFECYCLE_SERVICES_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/appstate/collection.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::runtime {
class Event;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::lifecycle {

using ferrule::ferrobase::appstate::Collection;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;
using VoidResult = std::expected<void, GeneralError>;
using MonotonicTime = ferrule::ferrobase::support::Clock::TimePoint;

/// The options of one app-state sync: the moment after which it gives up
/// (none: no limit) and the connection generation it serves.
struct SyncOptions {
  std::optional<MonotonicTime> deadline;
  std::uint64_t generation = 0;
};

/// How an app-state sync of a list of collections ended.
struct SyncReport {
  std::vector<Collection> completed;
  std::vector<Collection> fatal;
  std::vector<Collection> retryable;
  std::vector<Collection> skipped;
};
using SyncResult = std::expected<SyncReport, GeneralError>;

/// The error of an operation whose subsystem has not provided it yet:
/// "<operation> is not available in this client".
[[nodiscard]] GeneralError unavailable(std::string_view operation);

class LifecycleServices : public std::enable_shared_from_this<LifecycleServices> {
 public:
  LifecycleServices() = default;
  virtual ~LifecycleServices() = default;
  LifecycleServices(const LifecycleServices&) = delete;
  LifecycleServices& operator=(const LifecycleServices&) = delete;

  // [SECTION] offline delivery and the unified session

  /// Waits until the server's offline delivery for the current connection
  /// has ended (at most 60 s). Default: returns at once.
  [[nodiscard]] virtual Task<void> wait_for_offline_sync(std::shared_ptr<Client> client);
  /// Announces the unified session on the connection. Default: nothing.
  [[nodiscard]] virtual Task<void> send_unified_session(std::shared_ptr<Client> client);

  // [SECTION] pre-keys and sessions

  /// Checks the server's digest of this device's pre-keys, re-uploading
  /// them under prekey_upload_lock() when it does not match.
  [[nodiscard]] virtual Task<VoidResult> validate_prekey_digest(std::shared_ptr<Client> client);
  /// Generates and uploads one-time pre-keys and records that the server
  /// holds them. The caller holds prekey_upload_lock().
  [[nodiscard]] virtual Task<VoidResult> upload_login_prekeys(std::shared_ptr<Client> client);
  /// Rotates the signed pre-key when it is due.
  [[nodiscard]] virtual Task<VoidResult> rotate_signed_pre_key(std::shared_ptr<Client> client);
  /// Whether a Signal session with device `jid` exists.
  [[nodiscard]] virtual Task<std::expected<bool, GeneralError>> session_exists(std::shared_ptr<Client> client, Jid jid);

  // [SECTION] devices and tokens

  /// Fetches the account's own device lists (phone-number and LID user)
  /// and applies them to the device registry.
  [[nodiscard]] virtual Task<VoidResult> resync_own_devices(std::shared_ptr<Client> client);
  /// Drops the cached and stored device list of `user`. Default: nothing.
  [[nodiscard]] virtual Task<void> invalidate_device_cache(std::shared_ptr<Client> client, Jid user);
  /// Fetches the device lists of `users`; the number of devices fetched.
  [[nodiscard]] virtual Task<std::expected<std::size_t, GeneralError>> fetch_user_devices(
      std::shared_ptr<Client> client, std::vector<Jid> users);
  /// Asks the server for the device lists of `users` again and applies
  /// each answered list over the stored one; a failed query or a user left
  /// without valid devices keeps what is stored. The number of devices
  /// answered. Default: fetch_user_devices.
  [[nodiscard]] virtual Task<std::expected<std::size_t, GeneralError>> sync_user_devices(
      std::shared_ptr<Client> client, std::vector<Jid> users);
  /// Deletes the expired trusted-contact tokens.
  [[nodiscard]] virtual Task<VoidResult> prune_expired_tc_tokens(std::shared_ptr<Client> client);

  // [SECTION] app-state sync

  /// Syncs `collections` under the collection writer lock.
  [[nodiscard]] virtual Task<SyncResult> sync_app_state(std::shared_ptr<Client> client, SyncOptions options,
                                                        std::vector<Collection> collections);
  /// Whether the client holds an app-state sync key. Default: the key
  /// source's answer, false without one.
  [[nodiscard]] virtual bool app_state_key_present() const;
  /// Fired when an app-state sync key arrives; null when nothing fires it
  /// (then the key wait runs its full length). Default: a listener of the
  /// key source, null without one.
  [[nodiscard]] virtual std::shared_ptr<ferrule::ferrobase::runtime::Event> app_state_key_event();

  /// Where the default app_state_key_present() and app_state_key_event()
  /// look: the part of the client that receives the keys from the own
  /// devices. `listen` hands out the event the next key arrival fires (the
  /// caller listens first, then reads `present`).
  struct AppStateKeySource {
    std::function<bool()> present;
    std::function<std::shared_ptr<ferrule::ferrobase::runtime::Event>()> listen;
  };
  /// Replaces the key source; set while the client is assembled.
  void set_app_state_key_source(AppStateKeySource source);
  /// Publishes the event of an incomplete sync. Default: nothing.
  virtual void publish_sync_incomplete(const Client& client, const SyncReport& report);
  /// Starts the sync of the remaining collections as a task of its own.
  /// Default: nothing.
  virtual void start_non_critical_sync(std::shared_ptr<Client> client, std::uint64_t generation,
                                       std::vector<Collection> followup, bool has_fatal);
  /// Reports the outcome of a sync that nobody waits for (target
  /// Client/AppState): the error, or the collections left incomplete.
  virtual void log_sync_outcome(const Client& client, std::string_view context, const SyncResult& outcome);

  // [SECTION] presence and the connection

  /// Sends available presence: true when sent, false when the user's
  /// policy suppressed it.
  [[nodiscard]] virtual Task<std::expected<bool, GeneralError>> send_presence(std::shared_ptr<Client> client);
  /// Subscribes again to the tracked contacts' presence. Default: nothing.
  [[nodiscard]] virtual Task<void> presence_resubscribe(std::shared_ptr<Client> client, std::uint64_t generation);
  /// Publishes Connected on the client's event bus when `generation` is
  /// still current, no disconnect is expected and the client is not paused;
  /// otherwise logs "Skipping Connected dispatch after its connection retired".
  virtual void dispatch_connected(const Client& client, std::uint64_t generation);
  /// Drops the connection so that it is made again at once. Default: marks
  /// the disconnect expected and ends the connection's tasks.
  [[nodiscard]] virtual Task<void> reconnect_now(std::shared_ptr<Client> client);

  // [SECTION] state shared by the client's tasks

  /// Bit 0 armed, bits 1..63 the connection generation that wrote it last.
  [[nodiscard]] std::atomic<std::uint64_t>& bootstrap_gate() noexcept { return bootstrap_gate_; }
  /// Serialises all work on the pre-key window: the login upload, each
  /// attempt of a retried upload, the digest check's compare and a retry
  /// receipt's key. Never held across a pause between upload attempts.
  [[nodiscard]] ferrule::ferrobase::support::AsyncMutex& prekey_upload_lock() noexcept { return prekey_upload_lock_; }

 private:
  std::atomic<std::uint64_t> bootstrap_gate_{0};
  ferrule::ferrobase::support::AsyncMutex prekey_upload_lock_;
  mutable std::mutex key_source_mutex_;
  AppStateKeySource key_source_;
};

/// Keeps the bootstrap gate armed for `options.generation`: writes
/// (generation * 2) + 1 unless a newer generation holds the gate.
void bootstrap_gate_keep_armed(LifecycleServices& services, const Client& client, const SyncOptions& options);

/// Whether the gate's armed bit is set.
[[nodiscard]] inline bool gate_is_armed(std::uint64_t gate) noexcept { return (gate & 1U) != 0; }

}  // namespace ferrule::client::lifecycle

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_LIFECYCLE_SERVICES_H
