#include "ferrule/storages/sqlite-storage/src/shared/durable_commit.h"

#include <string_view>

namespace ferrule::storages::sqlite_storage::shared {

namespace {

/// The texts are fixed, so the connection keeps them prepared.
[[nodiscard]] std::string_view set_level_sql(SyncLevel level) {
  switch (level) {
    case SyncLevel::Off: return "PRAGMA synchronous = OFF";
    case SyncLevel::Normal: return "PRAGMA synchronous = NORMAL";
    case SyncLevel::Full: return "PRAGMA synchronous = FULL";
    case SyncLevel::Extra: return "PRAGMA synchronous = EXTRA";
  }
  return "PRAGMA synchronous = FULL";
}

}  // namespace

QueryResult<SyncLevel> read_sync_level(StoreConnection& conn) {
  static constexpr std::string_view kSql = "PRAGMA synchronous";
  ORVO_TRY(level, conn.load_first<std::int64_t>(Sql{kSql, Sql::kCached}, {}, [](RowReader& r) { return r.i64(); }));
  if (!level || *level < 0 || *level > static_cast<std::int64_t>(SyncLevel::Extra)) {
    return std::unexpected(QueryError::deserialization("unexpected answer to PRAGMA synchronous"));
  }
  return static_cast<SyncLevel>(*level);
}

QueryResult<void> set_sync_level(StoreConnection& conn, SyncLevel level) {
  ORVO_TRY_VOID(conn.execute(Sql{set_level_sql(level), Sql::kCached}, {}));
  return {};
}

QueryResult<std::optional<SyncLevel>> raise_to_full(StoreConnection& conn) {
  ORVO_TRY(level, read_sync_level(conn));
  if (level >= SyncLevel::Full) return std::optional<SyncLevel>{};
  ORVO_TRY_VOID(set_sync_level(conn, SyncLevel::Full));
  return std::optional<SyncLevel>(level);
}

}  // namespace ferrule::storages::sqlite_storage::shared
