#include "ferrule/storages/sqlite-storage/src/sqlite_store/migrations.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "ferrule/storages/sqlite-storage/sqlite/connection.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule_sqlite_storage::sqlite_store {

using ferrobase::store::StoreError;
using ferrobase::store::StoreResult;
using shared::QueryError;
using shared::QueryResult;
using shared::Sql;
using shared::SqlValue;
using shared::StoreConnection;

namespace {

StoreError migration_error(QueryError error) {
  return StoreError::migration(std::make_shared<const QueryError>(std::move(error)));
}

std::string create_table_sql() {
  return "CREATE TABLE IF NOT EXISTS \"" + std::string(kMigrationTable) +
         "\" (version VARCHAR(50) PRIMARY KEY NOT NULL, run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)";
}

QueryResult<std::set<std::string>> recorded_versions(StoreConnection& conn) {
  if (auto created = conn.execute_raw_sql(create_table_sql()); !created) return std::unexpected(created.error());
  const std::string select = "SELECT version FROM \"" + std::string(kMigrationTable) + "\"";
  std::set<std::string> versions;
  auto done = conn.query(Sql{select, Sql::kFresh}, {}, [&](shared::RowReader& row) -> QueryResult<bool> {
    auto version = row.text();
    if (!version) return std::unexpected(version.error());
    versions.insert(std::move(*version));
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return versions;
}

QueryResult<void> run_script(StoreConnection& conn, std::string_view script) {
  auto done = conn.raw().execute(script);
  if (!done) return std::unexpected(QueryError::from_sqlite(done.error()));
  return {};
}

StoreResult<std::vector<std::string>> apply_range(StoreConnection& conn, std::size_t count) {
  auto recorded = recorded_versions(conn);
  if (!recorded) return std::unexpected(migration_error(std::move(recorded).error()));
  std::vector<const Migration*> pending;
  for (std::size_t i = 0; i < count; ++i) {
    if (!recorded->contains(migration_version(MIGRATIONS[i].name))) pending.push_back(&MIGRATIONS[i]);
  }
  std::ranges::sort(pending, {}, [](const Migration* m) { return migration_version(m->name); });

  const std::string insert = "INSERT INTO \"" + std::string(kMigrationTable) + "\" (version) VALUES (?)";
  std::vector<std::string> applied;
  for (const Migration* migration : pending) {
    const std::string version = migration_version(migration->name);
    auto done = shared::with_transaction(conn, shared::TransactionMode::Deferred, [&]() -> QueryResult<void> {
      if (auto ran = run_script(conn, migration->up); !ran) return ran;
      const SqlValue params[] = {std::string_view(version)};
      auto recorded_row = conn.execute(Sql{insert, Sql::kFresh}, params);
      if (!recorded_row) return std::unexpected(recorded_row.error());
      return {};
    });
    if (!done) return std::unexpected(migration_error(std::move(done).error()));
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
  auto recorded = recorded_versions(conn);
  if (!recorded) return std::unexpected(migration_error(std::move(recorded).error()));
  for (auto it = MIGRATIONS.rbegin(); it != MIGRATIONS.rend(); ++it) {
    const std::string version = migration_version(it->name);
    if (!recorded->contains(version)) continue;
    const std::string remove = "DELETE FROM \"" + std::string(kMigrationTable) + "\" WHERE version = ?";
    auto done = shared::with_transaction(conn, shared::TransactionMode::Deferred, [&]() -> QueryResult<void> {
      if (auto ran = run_script(conn, it->down); !ran) return ran;
      const SqlValue params[] = {std::string_view(version)};
      auto removed = conn.execute(Sql{remove, Sql::kFresh}, params);
      if (!removed) return std::unexpected(removed.error());
      return {};
    });
    if (!done) return std::unexpected(migration_error(std::move(done).error()));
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

  auto opened = sqlite::Connection::open(path, sqlite::OpenOptions{.read_only = false, .create = false,
                                                                   .busy_timeout_ms = 5000});
  if (!opened) return std::unexpected(shared::to_store_error(QueryError::from_sqlite(opened.error())));
  StoreConnection conn(std::move(*opened));
  if (key != nullptr) {
    if (auto keyed = conn.raw().key(std::span<const std::byte, 32>(*key)); !keyed) {
      return std::unexpected(shared::to_store_error(QueryError::from_sqlite(keyed.error())));
    }
  }
  if (auto begun = conn.raw().execute("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(shared::to_store_error(QueryError::from_sqlite(begun.error())));
  }
  const auto work = [&]() -> QueryResult<void> {
    std::vector<std::string> names;
    auto listed = conn.query(Sql{"PRAGMA table_info(msg_secrets)", Sql::kFresh}, {},
                             [&](shared::RowReader& row) -> QueryResult<bool> {
                               // cid, name, type, notnull, dflt_value, pk
                               if (auto cid = row.i64(); !cid) return std::unexpected(cid.error());
                               auto name = row.text();
                               if (!name) return std::unexpected(name.error());
                               names.push_back(std::move(*name));
                               return true;
                             });
    if (!listed) return listed;
    if (names.empty() || std::ranges::find(names, "created_at") != names.end()) return {};
    auto added = conn.execute_raw_sql("ALTER TABLE msg_secrets ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0");
    if (!added) return std::unexpected(added.error());
    return {};
  };
  if (auto done = work(); !done) {
    (void)conn.raw().execute("ROLLBACK");
    return std::unexpected(shared::to_store_error(std::move(done).error()));
  }
  auto committed = conn.raw().execute("COMMIT");
  if (conn.raw().in_transaction()) (void)conn.raw().execute("ROLLBACK");
  if (!committed) return std::unexpected(shared::to_store_error(QueryError::from_sqlite(committed.error())));
  return {};
}

}  // namespace ferrule_sqlite_storage::sqlite_store
