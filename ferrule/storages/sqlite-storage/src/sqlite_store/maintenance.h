// maintenance.h - the store's maintenance run, snapshot copies and size
// figures, each on one pooled connection (the blocking halves of
// SqliteStore::maintenance, create_snapshot and storage_stats).
//
// Snapshot files lie beside the database file:
//
//   <file>.snapshot-<unix seconds>-<sanitised name>        the keyed copy
//   <file>.snapshot-<unix seconds>-<sanitised name>.json   its metadata
//
// A snapshot never replaces a file: when either name is taken the snapshot
// fails and leaves nothing of its own behind.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MAINTENANCE_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MAINTENANCE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

inline constexpr std::size_t kSnapshotNameMax = 100;

/// "PRAGMA analysis_limit = 400;", "PRAGMA optimize;" and
/// "PRAGMA wal_checkpoint(TRUNCATE);" (a checkpoint refused as locked or busy
/// is skipped: it waits for the next run). With `incremental_vacuum` it then
/// reads "PRAGMA auto_vacuum;" and, for a file in incremental mode (2) and a
/// non-zero `pages`, runs "PRAGMA incremental_vacuum(<pages>);". Stops at
/// the first other failure and returns it as is (the caller retries a
/// locked or busy one).
[[nodiscard]] shared::QueryResult<void> run_maintenance(shared::StoreConnection& conn, bool incremental_vacuum,
                                                        std::uint32_t pages);

/// The integer value of the PRAGMA `name` through its table-valued form
/// ("SELECT <name> AS value FROM pragma_<name>()"). None, without touching
/// the database, for a name that is not only ASCII letters, digits and "_";
/// none as well when the statement fails, answers no row or no integer.
[[nodiscard]] std::optional<std::int64_t> read_pragma_integer(shared::StoreConnection& conn, std::string_view name);

/// Keeps [A-Za-z0-9._-] and turns every other character (a whole UTF-8
/// sequence counts as one) into "_", then joins the non-empty pieces between
/// dots with single dots. InvalidConfig when the result is empty ("Snapshot
/// name cannot be empty after sanitization") or longer than 100 characters
/// ("Snapshot name exceeds maximum length of 100 characters").
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::string> sanitize_snapshot_name(std::string_view name);

/// The database file that snapshots are named after: database_file() of the
/// store's path; InvalidConfig "Snapshot not supported for in-memory
/// databases" for an in-memory one.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::filesystem::path> snapshot_base(std::string_view path);

/// "<base>.snapshot-<now_secs>-<name>".
[[nodiscard]] std::filesystem::path snapshot_file(const std::filesystem::path& base, std::int64_t now_secs,
                                                  std::string_view name);

/// Copies the database into `target` with VACUUM INTO (the copy is keyed
/// with the store's key) and, when given, writes `metadata` to
/// "<target>.json". The copy is written under a temporary name, synced and
/// then linked to `target`, which is never replaced: a taken name fails with
/// Database ("output file already exists"). A failed metadata file fails
/// with Io. Whatever fails, no file of this snapshot is left behind.
/// Returns `target` as text.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::string> create_snapshot_file(
    shared::StoreConnection& conn, const std::filesystem::path& target, const std::optional<std::string>& metadata);

/// "<database file>-wal", the write-ahead log of the database at `path`.
[[nodiscard]] std::optional<std::filesystem::path> wal_file(std::string_view path);

/// Page figures of the database at `path` (through read_pragma_integer),
/// the page-cache budget of `open_connections` connections (products
/// saturate) and the size of its write-ahead log. Database error when one of
/// the PRAGMAs cannot be read.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<ferrule::ferrobase::store_backend::StorageStats> read_storage_stats(
    shared::StoreConnection& conn, std::string_view path, std::uint32_t open_connections);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MAINTENANCE_H
