// migrations.h - the 32 ordered migrations of "session.db" and their runner.
//
// The scripts live in migrations/<name>/up.sql and down.sql and are compiled
// into the binary; nothing is read from disk at run time. The version of a
// migration is its name up to the first underscore without hyphens.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MIGRATIONS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MIGRATIONS_H

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/storages/sqlite-storage/src/shared/query_error.h"

namespace ferrule::storages::sqlite_storage::shared {
class StoreConnection;
}

namespace ferrule::storages::sqlite_storage::sqlite_store {

struct Migration {
  std::string_view name;
  std::string_view up;
  std::string_view down;
  bool run_in_transaction = true;
};

inline constexpr std::size_t kMigrationCount = 32;

/// Every migration, oldest first.
extern const std::array<Migration, kMigrationCount> MIGRATIONS;

/// The bookkeeping table of applied versions.
inline constexpr std::string_view kMigrationTable = "__orvo_schema_migrations";

/// "2025-08-14-035031_initial" -> "20250814035031".
[[nodiscard]] std::string migration_version(std::string_view name);

/// Applies the migrations whose version is not recorded, oldest first, each
/// in its own transaction with its bookkeeping row; stops at the first
/// failure (StoreError::Migration), leaving earlier ones applied. Returns
/// the versions applied. Versions recorded but unknown are ignored.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::vector<std::string>> apply_pending_migrations(
    shared::StoreConnection& conn);

/// Applies MIGRATIONS[0, count) that are pending (for tests and tools that
/// need a file at an older version).
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::vector<std::string>> apply_migrations_up_to(
    shared::StoreConnection& conn, std::size_t count);

/// Runs the down script of the newest applied migration and removes its
/// bookkeeping row; returns its version, or an empty text when none is
/// applied. The store never calls it; tools and tests do.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::string> revert_last_migration(shared::StoreConnection& conn);

/// The compatibility step run after the store opened: adds msg_secrets's
/// created_at column back (INTEGER NOT NULL DEFAULT 0) when the table exists
/// without it. A missing file is success. `key` is the store's SQLCipher key,
/// or null for an unkeyed file.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<void> ensure_msg_secrets_created_at(
    const std::filesystem::path& path, const std::array<std::byte, 32>* key);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MIGRATIONS_H
