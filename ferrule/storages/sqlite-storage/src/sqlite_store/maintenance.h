// maintenance.h - the store's maintenance run, snapshot copies and size
// figures, each on one pooled connection.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MAINTENANCE_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MAINTENANCE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

inline constexpr std::size_t kSnapshotNameMax = 100;

/// analysis_limit, optimize, a TRUNCATE checkpoint (busy or locked is
/// accepted) and, when asked for and the file is INCREMENTAL, an incremental
/// vacuum of `pages` pages.
[[nodiscard]] shared::QueryResult<void> run_maintenance(shared::StoreConnection& conn, bool incremental_vacuum,
                                                        std::uint32_t pages);

/// The file a snapshot copies: the path cut at "?" or "#", "sqlite://"
/// removed; none for an in-memory database.
[[nodiscard]] std::optional<std::string> snapshot_source(std::string_view path);
/// Keeps [A-Za-z0-9._-], replaces the rest with "_", collapses runs of dots
/// and trims dots; InvalidConfig when empty or longer than 100 characters.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::string> sanitize_snapshot_name(std::string_view name);
/// "{source}.snapshot-{now_secs}-{name}".
[[nodiscard]] std::string snapshot_file(std::string_view source, std::int64_t now_secs, std::string_view name);

/// Copies the database into a snapshot file beside it (VACUUM INTO: the copy
/// is keyed with the store's key) and writes `metadata` to "<file>.json".
/// Returns the snapshot's path.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::string> create_snapshot_file(
    shared::StoreConnection& conn, const std::optional<std::string>& source, std::string_view name,
    const std::optional<std::string>& metadata, std::int64_t now_secs);

/// Page figures of the database and the page-cache budget of all connections.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<ferrule::ferrobase::store_backend::StorageStats> read_storage_stats(
    shared::StoreConnection& conn, std::string_view path, std::uint32_t write_pool_size, std::uint32_t read_pool_size);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MAINTENANCE_H
