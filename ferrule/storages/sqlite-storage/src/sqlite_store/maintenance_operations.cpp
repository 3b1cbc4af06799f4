// The store's operations on the database file itself: maintenance (through
// the named write runner, so it never overlaps another write of the store),
// snapshots and size figures (their own blocking jobs, without the write
// permit: a snapshot copies one consistent state while writes go on, and
// the figures never wait for a connection).
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/operation_support.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/maintenance.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::StorageStats;

StoreTask<void> SqliteStore::maintenance() {
  const bool incremental_vacuum = use_incremental_vacuum_;
  const std::uint32_t pages = incremental_vacuum_pages_;
  auto running = run_named_write<void>("maintenance", every_attempt<void>([incremental_vacuum, pages](StoreConnection& conn) {
                                         return run_maintenance(conn, incremental_vacuum, pages);
                                       }));
  co_return co_await std::move(running);
}

StoreTask<std::string> SqliteStore::create_snapshot(std::string name, std::optional<std::string> metadata) {
  ORVO_CO_TRY(sanitized, sanitize_snapshot_name(name));
  ORVO_CO_TRY(base, snapshot_base(path_));
  const std::filesystem::path target = snapshot_file(base, now_secs(), sanitized);
  auto job = [pool = pool_, target, metadata = std::move(metadata)]() -> StoreResult<std::string> {
    ORVO_TRY(conn, pool->get());
    return create_snapshot_file(*conn, target, metadata);
  };
  auto running = shared::run_blocking(blocking_pool(), std::move(job));
  ORVO_CO_TRY(outcome, co_await std::move(running));
  ORVO_CO_TRY(file, std::move(outcome));
  auto barrier = await_commit_barrier();
  ORVO_CO_TRY_VOID(co_await std::move(barrier));
  co_return file;
}

StoreTask<StorageStats> SqliteStore::storage_stats() {
  auto job = [pool = pool_, read_pool = read_pool_, path = path_]() -> StoreResult<StorageStats> {
    auto conn = pool->try_get();
    if (!conn) {
      return std::unexpected(StoreError::connection(ferrule::ferrobase::store_backend::make_text_error(
          "no idle connection: storage statistics never wait for one")));
    }
    // Counted while this job holds one of the main pool's connections.
    const std::uint32_t connections = pool->open_count() + (read_pool ? read_pool->open_count() : 0);
    return read_storage_stats(**conn, path, std::max<std::uint32_t>(connections, 1));
  };
  auto running = shared::run_blocking(blocking_pool(), std::move(job));
  ORVO_CO_TRY(outcome, co_await std::move(running));
  co_return outcome;
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
