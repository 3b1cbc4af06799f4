// durable_commit.h - commits that must survive a power loss before the call
// that made them returns.
//
// The store's connections run with synchronous=NORMAL. In WAL mode a commit
// then survives a crash of the process, but SQLite syncs the WAL only at
// checkpoints, so the last commits before a power loss may be gone after it.
// A write whose success lets something happen that cannot be taken back (a
// received message acknowledged to the server once its row is stored) runs
// through with_durable_commit: the connection's level is raised to FULL for
// the call, so each commit inside it syncs the WAL before it returns, and
// the earlier level is put back afterwards, whether the work succeeded or
// not. Every other write keeps the cheaper level.
//
//   return shared::with_durable_commit(conn, [&] {
//     return shared::with_transaction(conn, shared::TransactionMode::Deferred, write_rows);
//   });
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DURABLE_COMMIT_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DURABLE_COMMIT_H

#include <cstdint>
#include <optional>
#include <utility>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/shared/query_error.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::shared {

/// SQLite's synchronous levels, valued as "PRAGMA synchronous" reports them.
enum class SyncLevel : std::int64_t { Off = 0, Normal = 1, Full = 2, Extra = 3 };

/// The connection's current level.
[[nodiscard]] QueryResult<SyncLevel> read_sync_level(StoreConnection& conn);

/// Sets the connection's level. SQLite refuses ("Safety level may not be
/// changed inside a transaction") while a transaction is open.
[[nodiscard]] QueryResult<void> set_sync_level(StoreConnection& conn, SyncLevel level);

/// Raises the connection to FULL when it is below; returns the level to put
/// back afterwards, or none when it already was FULL or EXTRA.
[[nodiscard]] QueryResult<std::optional<SyncLevel>> raise_to_full(StoreConnection& conn);

/// Runs `work` (which returns a QueryResult) with the connection at FULL
/// or above, so every commit inside it is durable when it returns; then
/// puts the earlier level back, on success and on failure. Call it outside
/// any transaction: the level of a transaction is fixed when it begins.
/// Runs on the caller's thread, which owns the connection.
/// Errors: raising the level fails (work not run); the work's error (the
/// level is put back first; should that fail too, the connection stays at
/// FULL, slower but never less safe); putting the level back fails after a
/// successful work (what the work committed stays committed and durable,
/// but the caller hears of the failure rather than of a success).
template <class Work>
[[nodiscard]] auto with_durable_commit(StoreConnection& conn, Work&& work) -> decltype(work()) {
  ORVO_TRY(previous, raise_to_full(conn));
  auto result = work();
  if (!previous) return result;
  auto restored = set_sync_level(conn, *previous);
  if (!result) return result;
  ORVO_TRY_VOID(std::move(restored));
  return result;
}

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DURABLE_COMMIT_H
