// device_topology.h - the client's device topology: the device-list cache,
// the device-topology lock, and the change journal.
//
//   auto held = co_await topology.lock();
//   co_await topology.store_many({{"100200", record}}, {"100200", "15551234"});
//
// Whoever changes device lists (a refresh applying a server answer, an
// invalidation, a migration) holds the lock and records the users it
// touched in the journal, after its cache writes. Readers need no lock: a
// reader that must not act on a stale view notes journal().current()
// first and asks changed_since() afterwards.
#ifndef FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_DEVICE_TOPOLOGY_H
#define FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_DEVICE_TOPOLOGY_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/src/cache/device_list_cache.h"
#include "ferrule/src/client/device_topology/change_journal.h"
#include "ferrule/src/client/device_topology/fetch_flights.h"

namespace ferrule::cache {
class LidPnCache;
}  // namespace ferrule::cache

namespace ferrule::client::device_topology {

using ferrule::ferrobase::store_backend::DeviceList;
using cache::DeviceInfo;
using cache::DeviceListRecord;
using ferrule::ferrobase::support::AsyncHold;
using ferrule::ferrobase::support::Task;
using SharedDeviceList = std::shared_ptr<const DeviceList>;

class DeviceTopology {
 public:
  explicit DeviceTopology(cache::DeviceListCache cache, std::size_t journal_capacity = kDefaultJournalCapacity);
  DeviceTopology(const DeviceTopology&) = delete;
  DeviceTopology& operator=(const DeviceTopology&) = delete;

  /// Waits for and takes the device-topology lock (one holder; waiters are
  /// served in arrival order). Never hold it across a server request.
  [[nodiscard]] Task<AsyncHold> lock() { return lock_.lock(); }
  /// Tasks queued for the lock (diagnostics and tests).
  [[nodiscard]] std::size_t lock_waiting() const { return lock_.waiting(); }

  [[nodiscard]] ChangeJournal& journal() noexcept { return journal_; }
  [[nodiscard]] const ChangeJournal& journal() const noexcept { return journal_; }
  [[nodiscard]] const cache::DeviceListCache& cache() const noexcept { return cache_; }

  /// The cached list of `user`, or null. No lock needed.
  [[nodiscard]] Task<SharedDeviceList> cached(std::string user) const;
  /// Puts a list read from the store into the cache; not a change, nothing
  /// is recorded. No lock needed.
  [[nodiscard]] Task<void> fill(std::string user, SharedDeviceList record) const;
  /// Writes `record` into the cache under `user`, then records one change
  /// of `user` and of `identity_users` (the texts of the user's identity:
  /// its LID and phone-number users, or the user alone; repeats count
  /// once). Caller holds the lock.
  [[nodiscard]] Task<void> store(std::string user, SharedDeviceList record, std::vector<std::string> identity_users);
  /// Writes every (user, list) pair into the cache in order, then records
  /// one change of `changed_users`. Caller holds the lock.
  [[nodiscard]] Task<void> store_many(std::vector<std::pair<std::string, SharedDeviceList>> records,
                                      std::vector<std::string> changed_users);
  /// Drops the cached list of `user` and records a change of `user`
  /// (whether or not it was cached). Caller holds the lock.
  [[nodiscard]] Task<void> forget(std::string user);
  /// Drops the cached list of `user` without recording a change. Caller
  /// holds the lock and records the change itself.
  [[nodiscard]] Task<void> drop(std::string user);
  /// Removes the cache's expired lists (the periodic sweep).
  [[nodiscard]] Task<void> purge_expired() const;

  /// The users whose lists are being fetched from the server right now;
  /// lookups that miss the same users share one query through it.
  [[nodiscard]] FetchFlights& fetch_flights() noexcept { return flights_; }

 private:
  cache::DeviceListCache cache_;
  ferrule::ferrobase::support::AsyncMutex lock_;
  ChangeJournal journal_;
  FetchFlights flights_;
};

/// Makes `pairs` report its mapping changes into `topology`'s change journal
/// (held weakly: the topology may go first). Called once when the client's
/// caches are built, so that a device-list refresh also notices a LID or
/// phone-number pair that changed while its request was in flight.
void attach_change_journal(const std::shared_ptr<DeviceTopology>& topology, cache::LidPnCache& pairs);

}  // namespace ferrule::client::device_topology

#endif  // FERRULE_SRC_CLIENT_DEVICE_TOPOLOGY_DEVICE_TOPOLOGY_H
