// lid_pn_mapping.h - the client's mapping between a user's phone number and
// its LID: recording a learned pair, finding a user's pair (cache first,
// then the protocol store), the cache-only address conversions of the send
// and receive paths, and, the first time a phone number's LID is learned,
// the move of the state kept under the phone number (the stored device
// list, Signal sessions and identities) to the LID.
//
//   auto mapping = std::make_shared<LidPnMapping>(std::move(deps));
//   auto added = co_await mapping->add_mapping("100200", "15551234567", LearningSource::Usync);
//   auto lid_jid = co_await mapping->resolve_lid_jid(phone_jid);
//
// Lock order: the mapping lock before the device-topology lock; no server
// request is made while either is held (a conflicting pair's reconcile is
// handed to `start_reconcile` after the mapping lock is let go).
#ifndef FERRULE_SRC_CLIENT_LID_PN_LID_PN_MAPPING_H
#define FERRULE_SRC_CLIENT_LID_PN_LID_PN_MAPPING_H

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/client/device_topology/device_topology.h"
#include "ferrule/src/client/lid_pn/lid_pn_error.h"

namespace ferrule::client::lid_pn {

using ferrule::cache::LearningSource;
using ferrule::cache::LidPnEntry;
using ferrule::ferrobase::binary::Jid;
template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

/// One learned pair of user texts.
struct LidPnPair {
  std::string lid;
  std::string phone;
  friend bool operator==(const LidPnPair&, const LidPnPair&) = default;
};

/// What one mapping needs of its client. The caches, locks and stores are
/// shared with the client's other paths; all members are required except
/// `start_reconcile`.
struct LidPnDeps {
  /// Both directions, the record of stored pairs, the write lock (taken
  /// before the device-topology lock) and the change log.
  std::shared_ptr<ferrule::cache::LidPnCache> pairs;
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> signal_cache;
  /// The device-list cache with the device-topology lock (taken after
  /// `lock`) and the change journal of device-list writers.
  std::shared_ptr<ferrule::client::device_topology::DeviceTopology> topology;
  /// The per-address session locks shared with the send and receive paths.
  ferrule::cache::SessionLockTable session_locks =
      ferrule::cache::new_session_lock_table(ferrule::cache::kDefaultSessionLockCapacity);
  /// Wall clock for the learned-at time (seconds since the epoch).
  std::shared_ptr<ferrule::ferrobase::support::Clock> clock;
  /// Starts the background LID reconcile (a usync query) for phone numbers
  /// whose pair was refused; called with no lock held. Empty: the mapping
  /// spawns reconcile_by_usync itself (through `spawn` and `query_lids`).
  std::function<void(std::vector<std::string>)> start_reconcile;
  /// Starts a detached task on the client's runtime (the task keeps the
  /// mapping alive). Empty: background persistence and reconciles are not
  /// started (a client that is being torn down).
  std::function<void(ferrule::ferrobase::support::Task<void>, std::string_view)> spawn;
  /// The usync LID query of phone-number JIDs: the (LID user, phone user)
  /// pairs of the answer in its order, or the failure's text. Empty: no
  /// reconcile can be made.
  std::function<Task<std::expected<std::vector<LidPnPair>, std::string>>(std::vector<Jid>)> query_lids;
  /// Whether a JID is one of the account's own devices, by user and server
  /// (Client::is_own_jid). Empty: nothing counts as own.
  std::function<bool(const Jid&)> is_own_jid;
  /// The connection generation that keys the in-flight LID refreshes.
  std::function<std::uint64_t()> connection_generation;
  /// Whether one-to-one messages are addressed by LID: the device record's
  /// lid_migrated flag, else the "lid_one_on_one_migration_enabled"
  /// property. Empty: off.
  std::function<Task<bool>()> lid_addressing;
};

/// The outcome of a batch decision: the entries written to the cache with
/// their needs-migration flags (same order), and the phone numbers whose
/// claim was deferred to a reconcile.
struct BatchUpdate {
  std::vector<LidPnEntry> applied;
  std::vector<bool> migrate;
  std::vector<std::string> deferred;
};

/// The outcome of update_cache_entry.
struct MappingUpdate {
  enum class Change : std::uint8_t { None = 0, Written = 1, Refused = 2 };
  Change change = Change::None;
  /// The phone number's keyed state is to be moved to the LID.
  bool migrate = false;
  /// The entry written (meaningful for Written).
  LidPnEntry entry;
};

/// The counters of one address-pair pass of the Signal migration.
struct SignalMigrationCounts {
  std::uint32_t sessions_moved = 0;
  std::uint32_t session_failures = 0;
  std::uint32_t sessions_found = 0;
  std::uint32_t identities_moved = 0;
  /// Phone-number identities dropped because the LID address kept its own.
  std::uint32_t pn_identities_removed = 0;
  std::uint32_t identity_failures = 0;
  /// Phone-number sessions dropped because the LID address had a live one.
  std::uint32_t pn_sessions_dropped = 0;
  friend bool operator==(const SignalMigrationCounts&, const SignalMigrationCounts&) = default;
};

/// Device numbers walked for each user by the Signal migration.
inline constexpr std::uint16_t kMigratedDevices = 100;

/// The start-up load of `pairs` from `store`: every stored pair read in one
/// pass and applied under the write lock (nothing to do, logged at debug
/// level, when the store holds none). Fails only when the rows cannot be
/// read; the start-up code logs "Failed to warm up LID-PN cache: " with it.
[[nodiscard]] Task<std::expected<void, LidPnError>> warm_up_from_store(
    const ferrule::cache::LidPnCache& pairs, ferrule::ferrobase::store_backend::StoreBackend& store);

/// The mapping of one client. Operations may run concurrently from any
/// task; the object must outlive the operations running on it.
class LidPnMapping : public std::enable_shared_from_this<LidPnMapping> {
 public:
  explicit LidPnMapping(LidPnDeps deps) : deps_(std::move(deps)) {}

  /// Records a learned pair (user parts, no server) and persists it at once;
  /// a pair new for its phone number also moves that number's state to the
  /// LID. Fails only when the pair's row could not be written (the cache
  /// keeps the pair; nothing is migrated).
  [[nodiscard]] Task<std::expected<void, LidPnError>> add_mapping(std::string lid, std::string phone,
                                                                 LearningSource source);
  /// The cache step of a learned pair; the caller holds `lock()`. A pair
  /// known in one direction is applied again so that both agree; a new or
  /// conflicting pair is applied with the learned-at time (0 for the two
  /// "old" sources) unless a passing source would replace a LID's known
  /// phone number (Refused).
  [[nodiscard]] Task<MappingUpdate> update_cache_entry(std::string lid, std::string phone, LearningSource source);
  /// Writes the pair's row, records it as stored and, with `migrate`,
  /// moves the phone number's state to the LID. Only the row write fails
  /// the call; a newer pair learned for the same LID meanwhile makes this
  /// (stale) write a no-op.
  [[nodiscard]] Task<std::expected<void, LidPnError>> persist_and_migrate(LidPnEntry entry, bool migrate);

  /// The pair of a user text (LID when `is_lid`, else phone number): the
  /// cache, else the store (a found row is cached, not recorded as stored;
  /// a row for a LID whose cached pair names another phone number is
  /// returned but not cached, as the cache is never older than the store).
  [[nodiscard]] Task<std::expected<std::optional<LidPnEntry>, LidPnError>> lookup_mapping(std::string user,
                                                                                         bool is_lid);
  /// lookup_mapping for a user-server or LID-server JID; nothing for others.
  [[nodiscard]] Task<std::expected<std::optional<LidPnEntry>, LidPnError>> entry_for_jid(Jid jid);
  /// Cache only: the other form of a user- or LID-server JID (device,
  /// integrator and agent kept), or nothing.
  [[nodiscard]] Task<std::optional<Jid>> cached_counterpart_jid(Jid jid);
  /// Cache only: a user- or hosted-server JID turned into its LID (LID or
  /// hosted LID server); anything else, or an unknown user, unchanged.
  [[nodiscard]] Task<Jid> resolve_lid_jid(Jid jid);
  /// Cache only: the JID a one-to-one message to `recipient` is addressed
  /// to. LID addressing on: resolve_lid_jid (device kept). Off: the bare
  /// JID, a LID turned into its cached phone number when known.
  [[nodiscard]] Task<Jid> resolve_recipient_jid(Jid recipient);

  // Learning (lid_pn_learning.cpp).

  /// add_mapping's cache step without waiting for the store: a written pair
  /// is persisted (and migrated) by a background task, unless
  /// `in_memory_only` (then nothing is stored and the next sighting
  /// persists it); a deferred claim starts a reconcile.
  [[nodiscard]] Task<void> learn_from_message(std::string lid, std::string phone, LearningSource source,
                                              bool in_memory_only);
  /// The decision for many pairs; the caller holds `lock()`. A later pair
  /// of the same phone number replaces an earlier one.
  [[nodiscard]] Task<BatchUpdate> upsert_batch_locked(std::vector<LidPnPair> pairs, LearningSource source);
  /// upsert_batch_locked under the lock.
  [[nodiscard]] Task<BatchUpdate> upsert_batch(std::vector<LidPnPair> pairs, LearningSource source);
  /// upsert_batch, then start_batch_work.
  [[nodiscard]] Task<void> add_mappings(std::vector<LidPnPair> pairs, LearningSource source, bool in_memory_only);
  /// After a batch decision (no lock held): reconciles the deferred numbers
  /// and, unless `in_memory_only`, persists and migrates the applied entries
  /// in one background task.
  void start_batch_work(BatchUpdate outcome, bool in_memory_only);
  /// Starts the reconcile of `phones` (nothing for an empty list).
  void start_reconcile(std::vector<std::string> phones);
  /// Writes the rows of `entries` in one store call and records them as
  /// stored; entries no longer current for their LID are left out. The rows
  /// written, or PersistBatch.
  [[nodiscard]] Task<std::expected<std::vector<ferrule::ferrobase::store_backend::LidPnMappingEntry>, LidPnError>>
  persist_batch(std::vector<LidPnEntry> entries);
  /// For each row whose flag is set (paired by position): the device list,
  /// the Signal state and the trusted-contact token move to the LID.
  [[nodiscard]] Task<void> migrate_batch(std::vector<ferrule::ferrobase::store_backend::LidPnMappingEntry> rows,
                                         std::vector<bool> flags);
  /// migrate_batch in a background task (the receive pipeline's handling
  /// of the phone's LID migration sync).
  void start_migrate_batch(std::vector<ferrule::ferrobase::store_backend::LidPnMappingEntry> rows,
                           std::vector<bool> flags);
  /// Asks the server for the LIDs of `phones` (phone-number JIDs) and learns
  /// each answered pair with the source `usync`; failures are logged.
  [[nodiscard]] Task<void> reconcile_by_usync(std::vector<Jid> phones);
  /// The pairs of the phone's LID migration sync, accepted only when
  /// `sender` is the account's own (user and server compared): decided as a
  /// batch, stored, and migrated in the background. False when refused.
  [[nodiscard]] Task<bool> learn_from_migration_sync(Jid sender, std::vector<LidPnPair> pairs,
                                                     LearningSource source);

  /// The LID refresh a server ack asks for (lid_pn_refresh.cpp): the
  /// phone number of `jid` (itself on the user or hosted server, else the
  /// cached phone number of a LID) is reconciled by usync, at most once at a
  /// time per connection generation and number.
  [[nodiscard]] Task<void> refresh_lid(Jid jid);
  /// Refreshes running now (tests and diagnostics).
  [[nodiscard]] std::size_t refreshes_in_flight() const;

  /// Moves the phone number's stored device list to the LID under the
  /// topology lock (failures are logged).
  [[nodiscard]] Task<void> migrate_device_registry(std::string phone, std::string lid);
  /// Moves the phone number's Signal sessions and identities to the LID on
  /// the user and hosted servers and flushes the Signal cache when anything
  /// changed (failures are logged). True when a session moved.
  [[nodiscard]] Task<bool> migrate_signal_state(std::string phone, std::string lid);
  /// One address pair (device 0 JIDs), devices 0 to 99. For each device the
  /// session and identity of the same address stay together: a live LID
  /// session is kept with its LID identity (the phone number's session and
  /// identity are dropped); otherwise the phone number's session moves with
  /// its identity. Changes reach the store with the next flush.
  [[nodiscard]] Task<SignalMigrationCounts> migrate_signal_address(Jid phone, Jid lid);

  /// warm_up_from_store over this mapping's cache and store.
  [[nodiscard]] Task<std::expected<void, LidPnError>> warm_up_from_store();

  /// The mapping lock (the caller of update_cache_entry holds it).
  [[nodiscard]] ferrule::ferrobase::support::AsyncMutex& lock() noexcept { return *deps_.pairs->write_lock(); }
  [[nodiscard]] const LidPnDeps& deps() const noexcept { return deps_; }

  /// Cache reads used by the operations above.
  [[nodiscard]] Task<std::optional<std::string>> lid_for_phone(std::string phone) const;
  [[nodiscard]] Task<std::optional<std::string>> phone_for_lid(std::string lid) const;
  /// True when the pair is recorded as stored and known in both directions.
  [[nodiscard]] Task<bool> is_settled_pair(std::string phone, std::string lid) const;
  /// True when the record of stored pairs maps `phone` to `lid`.
  [[nodiscard]] Task<bool> is_persisted(std::string phone, std::string lid) const;

 private:
  [[nodiscard]] std::int64_t now_seconds() const;

  LidPnDeps deps_;
  /// (connection generation, phone-number JID text) of the running LID
  /// refreshes.
  mutable std::mutex refresh_mutex_;
  std::unordered_set<std::string> refresh_in_flight_;
  /// Serialises the mapping row writes so a stale pair never lands after a
  /// newer one for the same LID.
  ferrule::ferrobase::support::AsyncMutex persist_lock_;
};

}  // namespace ferrule::client::lid_pn

#endif  // FERRULE_SRC_CLIENT_LID_PN_LID_PN_MAPPING_H
