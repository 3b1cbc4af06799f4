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
#include <optional>
#include <string>
#include <string_view>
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
  /// whose pair was refused; called with no lock held. Empty = none.
  std::function<void(std::vector<std::string>)> start_reconcile;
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
class LidPnMapping {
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

  /// Moves the phone number's stored device list to the LID under the
  /// topology lock (failures are logged).
  [[nodiscard]] Task<void> migrate_device_registry(std::string phone, std::string lid);
  /// Moves the phone number's Signal sessions and identities to the LID on
  /// the user and hosted servers and flushes the Signal cache when anything
  /// changed (failures are logged).
  [[nodiscard]] Task<void> migrate_signal_state(std::string phone, std::string lid);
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
  /// Serialises the mapping row writes so a stale pair never lands after a
  /// newer one for the same LID.
  ferrule::ferrobase::support::AsyncMutex persist_lock_;
};

}  // namespace ferrule::client::lid_pn

#endif  // FERRULE_SRC_CLIENT_LID_PN_LID_PN_MAPPING_H
