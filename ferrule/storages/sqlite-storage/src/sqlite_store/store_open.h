// store_open.h - opening "session.db": encryption of a plain file, the write
// pool with its per-connection set-up, the journal-mode request, the
// migrations and the decision on the read pool.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_STORE_OPEN_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_STORE_OPEN_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/storages/sqlite-storage/src/shared/statement_event.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_config.h"

namespace ferrule::storages::sqlite_storage::shared {
class ConnectionPool;
class StoreConnection;
}

namespace ferrule::storages::sqlite_storage::sqlite_store {

/// The pools of an opened store.
struct StorePools {
  std::shared_ptr<shared::ConnectionPool> write_pool;
  std::shared_ptr<shared::ConnectionPool> read_pool;  ///< null when refused or not asked for
  std::string journal_mode;                           ///< the answer to "PRAGMA journal_mode = WAL;"
  bool wal_readers = false;  ///< WAL mode and no shared-cache URI
  std::vector<std::string> applied_migrations;
};

/// Opens one connection of the store: the file (or URI), its key, the
/// options' set-up and, for a file, a first read that proves the key.
/// Failures are Database errors (a wrong key: "file is not a database").
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<shared::StoreConnection> open_store_connection(
    const SqliteStoreConfig& config, const ConnectionOptions& options);

/// Encrypts a plain SQLite file at `path` in place with `key`: exports it
/// into a keyed copy beside it, checks the copy and renames it over the
/// file. Returns false when there was nothing to do (no file, an empty file
/// or a file that is not a plain database). `instrumentation`, when set,
/// sees the statements of both connections (never the key: it is bound).
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<bool> encrypt_plain_database(
    const std::filesystem::path& path, const StoreKey& key,
    const std::shared_ptr<const shared::Instrumentation>& instrumentation = nullptr);

/// The reason against a read pool, or none (journal mode and URI test).
[[nodiscard]] std::optional<std::string> read_pool_refusal(std::string_view journal_mode, std::string_view path);

/// The whole opening sequence: path checks (in-memory databases allowed),
/// key check, encryption of a plain file, write pool, optional auto-vacuum
/// request, journal mode, migrations, read pool.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<StorePools> open_store_pool(const SqliteStoreConfig& config);

/// What SqliteStore::open runs on the blocking pool: refuses an in-memory
/// database (a store must be able to take snapshots beside its file) before
/// anything else, then open_store_pool.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<StorePools> open_store_files(const SqliteStoreConfig& config);

/// The checks on a database path that run before anything touches the disk.
/// InvalidConfig for: an empty path or one that names no file, a NUL
/// character (also "%00" in a URI), a "file:" URI naming a host other than
/// localhost, a URI that opts into shared cache (its connections would share
/// the store's decrypted pages and table locks with any other connection of
/// the process), URI parameters that turn the file's locking off ("nolock",
/// "immutable") or choose another file-system layer ("vfs"), and, unless
/// `allow_memory`, an in-memory database ("Snapshot not supported for
/// in-memory databases").
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<void> check_store_path(std::string_view path,
                                                                                  bool allow_memory);

/// The file path behind a config path, or none for an in-memory database.
/// "sqlite://" prefixes are removed; a "file:" URI loses its query and
/// fragment, then "//" and a "localhost" host, and is percent-decoded as
/// SQLite decodes it. A plain path is the file's name as it is ("?" and "#"
/// are ordinary characters there).
[[nodiscard]] std::optional<std::filesystem::path> database_file(std::string_view path);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_STORE_OPEN_H
