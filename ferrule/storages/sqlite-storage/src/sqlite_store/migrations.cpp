#include "ferrule/storages/sqlite-storage/src/sqlite_store/migrations.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/sqlite/connection.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using shared::QueryError;
using shared::QueryResult;
using shared::Sql;
using shared::SqlValue;
using shared::StoreConnection;

namespace {

[[nodiscard]] StoreError migration_error(QueryError error) {
  return StoreError::migration(std::make_shared<const QueryError>(std::move(error)));
}

[[nodiscard]] std::string create_table_sql() {
  return "CREATE TABLE IF NOT EXISTS \"" + std::string(kMigrationTable) +
         "\" (version VARCHAR(50) PRIMARY KEY NOT NULL, run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)";
}

[[nodiscard]] QueryResult<std::set<std::string>> recorded_versions(StoreConnection& conn) {
  ORVO_TRY_VOID(conn.execute_raw_sql(create_table_sql()));
  const std::string select = "SELECT version FROM \"" + std::string(kMigrationTable) + "\"";
  std::set<std::string> versions;
  ORVO_TRY_VOID(conn.query(Sql{select, Sql::kFresh}, {}, [&](shared::RowReader& row) -> QueryResult<bool> {
    ORVO_TRY(version, row.text());
    versions.insert(std::move(version));
    return true;
  }));
  return versions;
}

[[nodiscard]] QueryResult<void> run_script(StoreConnection& conn, std::string_view script) {
  ORVO_TRY_VOID_MAP(conn.raw().execute(script), QueryError::from_sqlite);
  return {};
}

[[nodiscard]] StoreResult<std::vector<std::string>> apply_range(StoreConnection& conn, std::size_t count) {
  ORVO_TRY_MAP(recorded, recorded_versions(conn), migration_error);
  std::vector<const Migration*> pending;
  for (std::size_t i = 0; i < count; ++i) {
    if (!recorded.contains(migration_version(MIGRATIONS[i].name))) pending.push_back(&MIGRATIONS[i]);
  }
  std::ranges::sort(pending, {}, [](const Migration* m) { return migration_version(m->name); });

  const std::string insert = "INSERT INTO \"" + std::string(kMigrationTable) + "\" (version) VALUES (?)";
  std::vector<std::string> applied;
  for (const Migration* migration : pending) {
    const std::string version = migration_version(migration->name);
    auto done = shared::with_transaction(conn, shared::TransactionMode::Deferred, [&]() -> QueryResult<void> {
      ORVO_TRY_VOID(run_script(conn, migration->up));
      const SqlValue params[] = {std::string_view(version)};
      ORVO_TRY_VOID(conn.execute(Sql{insert, Sql::kFresh}, params));
      return {};
    });
    ORVO_TRY_VOID_MAP(std::move(done), migration_error);
    applied.push_back(version);
  }
  return applied;
}

}  // namespace

std::string migration_version(std::string_view name) {
  const std::string_view head = name.substr(0, name.find('_'));
  std::string version;
  for (const char c : head) {
    if (c != '-') version.push_back(c);
  }
  return version;
}

StoreResult<std::vector<std::string>> apply_pending_migrations(StoreConnection& conn) {
  return apply_range(conn, MIGRATIONS.size());
}

StoreResult<std::vector<std::string>> apply_migrations_up_to(StoreConnection& conn, std::size_t count) {
  return apply_range(conn, std::min(count, MIGRATIONS.size()));
}

StoreResult<std::string> revert_last_migration(StoreConnection& conn) {
  ORVO_TRY_MAP(recorded, recorded_versions(conn), migration_error);
  for (auto it = MIGRATIONS.rbegin(); it != MIGRATIONS.rend(); ++it) {
    const std::string version = migration_version(it->name);
    if (!recorded.contains(version)) continue;
    const std::string remove = "DELETE FROM \"" + std::string(kMigrationTable) + "\" WHERE version = ?";
    auto done = shared::with_transaction(conn, shared::TransactionMode::Deferred, [&]() -> QueryResult<void> {
      ORVO_TRY_VOID(run_script(conn, it->down));
      const SqlValue params[] = {std::string_view(version)};
      ORVO_TRY_VOID(conn.execute(Sql{remove, Sql::kFresh}, params));
      return {};
    });
    ORVO_TRY_VOID_MAP(std::move(done), migration_error);
    return version;
  }
  return std::string();
}

StoreResult<void> ensure_msg_secrets_created_at(const std::filesystem::path& path,
                                                const std::array<std::byte, 32>* key) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  if (!exists) return {};

  const sqlite::OpenOptions options{.read_only = false, .create = false, .busy_timeout_ms = 5000};
  ORVO_TRY_MAP(opened, sqlite::Connection::open(path, options), shared::to_store_error);
  StoreConnection conn(std::move(opened));
  if (key != nullptr) ORVO_TRY_VOID_MAP(conn.raw().key(std::span<const std::byte, 32>(*key)), shared::to_store_error);
  ORVO_TRY_VOID_MAP(conn.raw().execute("BEGIN IMMEDIATE"), shared::to_store_error);
  const auto work = [&]() -> QueryResult<void> {
    std::vector<std::string> names;
    const auto read_name = [&](shared::RowReader& row) -> QueryResult<bool> {
      // cid, name, type, notnull, dflt_value, pk
      ORVO_TRY_VOID(row.i64());
      ORVO_TRY(name, row.text());
      names.push_back(std::move(name));
      return true;
    };
    ORVO_TRY_VOID(conn.query(Sql{"PRAGMA table_info(msg_secrets)", Sql::kFresh}, {}, read_name));
    if (names.empty() || std::ranges::find(names, "created_at") != names.end()) return {};
    ORVO_TRY_VOID(conn.execute_raw_sql("ALTER TABLE msg_secrets ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0"));
    return {};
  };
  if (auto done = work(); !done) {
    (void)conn.raw().execute("ROLLBACK");
    return std::unexpected(shared::to_store_error(std::move(done).error()));
  }
  auto committed = conn.raw().execute("COMMIT");
  if (conn.raw().in_transaction()) (void)conn.raw().execute("ROLLBACK");
  ORVO_TRY_VOID_MAP(std::move(committed), shared::to_store_error);
  return {};
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
