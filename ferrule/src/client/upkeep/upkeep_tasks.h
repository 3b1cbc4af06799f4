// upkeep_tasks.h - the periodic store tasks of the protocol client: the
// expiry pass over the store's short-lived rows, the sweep of the client's
// time-to-live caches, the daily upkeep of keys and tokens and the store's
// own maintenance. Each starter hands one task to the client's runtime and
// returns at once; the tasks log their own failures (target
// "Client/Keepalive") and report to nobody.
//
//   upkeep::spawn_expiry_pass(client, /*include_pending_inbound=*/false);   // after the client is built
//   upkeep::start_due_tasks(client);                                        // on every keepalive tick
//
// The cadence is kept by time in the client (UpkeepSchedule), not by the
// ticks of one connection, so a flaky link still gets its upkeep.
#ifndef FERRULE_SRC_CLIENT_UPKEEP_UPKEEP_TASKS_H
#define FERRULE_SRC_CLIENT_UPKEEP_UPKEEP_TASKS_H

#include <chrono>
#include <cstdint>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferrobase::store_backend {
class StoreBackend;
}  // namespace ferrule::ferrobase::store_backend

namespace ferrule::client::upkeep {

using ferrule::ferrobase::support::Task;

/// How often the expiry pass and the cache sweep start (about every 12th
/// keepalive tick).
inline constexpr std::chrono::seconds kExpiryInterval{270};
/// How often the store maintenance starts (about every 163rd tick).
inline constexpr std::chrono::seconds kMaintenanceInterval{3'600};
/// How often the daily upkeep starts (about every 981st tick).
inline constexpr std::chrono::seconds kDailyUpkeepInterval{6 * 3'600};
/// Age after which the base key of a retried session is deleted.
inline constexpr std::int64_t kBaseKeyAge = 3'600;

/// `now` minus `age`, saturating at the limits of a signed 64-bit number.
[[nodiscard]] std::int64_t saturating_cutoff(std::int64_t now, std::int64_t age) noexcept;

/// One expiry pass over the store, each step run even when one before it
/// failed: sent messages past the client's retention (none when it is 0),
/// base keys older than an hour, and message secrets past their own expiry
/// (skipped under the Full policy). Decrypted inbound messages still
/// waiting for their save are never deleted, whatever their age and
/// whatever `include_pending_inbound` says (the flag tells the pass of the
/// client's start from the periodic ones): they stay in the store until
/// the receive path commits them, so nothing the user has received
/// disappears without a record. A client without a store does nothing.
[[nodiscard]] Task<void> expire_store_rows(std::shared_ptr<Client> client, bool include_pending_inbound);
/// The daily upkeep: the signed pre-key rotation check (only while the
/// connection generation is still `generation`) and the trusted-contact
/// token prune. Failures warn only while the client runs and no disconnect
/// is expected.
[[nodiscard]] Task<void> daily_upkeep(std::shared_ptr<Client> client, std::uint64_t generation);
/// The store's maintenance; a failure warns "Storage maintenance error: {}".
[[nodiscard]] Task<void> store_maintenance_task(
    std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> store);

/// Starts expire_store_rows on the client's runtime.
void spawn_expiry_pass(const std::shared_ptr<Client>& client, bool include_pending_inbound);
/// Runs every cache sweep of the client's upkeep hooks, as a task.
void spawn_cache_sweep(const std::shared_ptr<Client>& client);
/// Starts daily_upkeep with the client's current connection generation.
void spawn_daily_upkeep(const std::shared_ptr<Client>& client);
/// Starts store_maintenance_task with the client's store (none without one).
void spawn_store_maintenance(const std::shared_ptr<Client>& client);

/// Which tasks start_due_tasks started.
struct DueTasks {
  bool expiry_and_sweep = false;
  bool maintenance = false;
  bool daily = false;
};
/// Starts each periodic task whose interval has passed since its last start
/// (the client's schedule, measured on its monotonic clock): the expiry
/// pass with pending-inbound checking and the cache sweep, the store
/// maintenance, the daily upkeep. Called on every keepalive tick.
DueTasks start_due_tasks(const std::shared_ptr<Client>& client);

}  // namespace ferrule::client::upkeep

#endif  // FERRULE_SRC_CLIENT_UPKEEP_UPKEEP_TASKS_H
