#include "ferrule/storages/sqlite-storage/src/sqlite_store/maintenance.h"

#include <fstream>
#include <limits>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::StorageStats;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using shared::QueryResult;
using shared::RowReader;
using shared::Sql;
using shared::StoreConnection;

namespace {

[[nodiscard]] QueryResult<void> raw(StoreConnection& conn, std::string_view sql) {
  // PRAGMAs may answer with a row; only failure matters.
  return conn.query(Sql{sql, Sql::kFresh}, {}, [](RowReader&) -> QueryResult<bool> { return true; });
}

[[nodiscard]] QueryResult<std::int64_t> pragma_int(StoreConnection& conn, std::string_view sql) {
  ORVO_TRY(row, conn.load_first<std::int64_t>(Sql{sql, Sql::kFresh}, {}, [](RowReader& r) { return r.integer_like(); }));
  if (!row) return std::unexpected(shared::QueryError::not_found());
  return *row;
}

[[nodiscard]] std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

QueryResult<void> run_maintenance(StoreConnection& conn, bool incremental_vacuum, std::uint32_t pages) {
  ORVO_TRY_VOID(raw(conn, "PRAGMA analysis_limit = 400;"));
  ORVO_TRY_VOID(raw(conn, "PRAGMA optimize;"));
  // A checkpoint that another connection keeps busy waits for the next run.
  if (auto done = raw(conn, "PRAGMA wal_checkpoint(TRUNCATE);"); !done && !done.error().is_busy()) return done;
  if (!incremental_vacuum) return {};
  ORVO_TRY(mode, pragma_int(conn, "PRAGMA auto_vacuum;"));
  if (mode != 2 || pages == 0) return {};
  return raw(conn, "PRAGMA incremental_vacuum(" + std::to_string(pages) + ");");
}

std::optional<std::string> snapshot_source(std::string_view path) {
  if (path == ":memory:") return std::nullopt;
  path = path.substr(0, path.find_first_of("?#"));
  while (path.starts_with("sqlite://")) path.remove_prefix(9);
  if (path == ":memory:") return std::nullopt;
  return std::string(path);
}

StoreResult<std::string> sanitize_snapshot_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  // Characters, not bytes: a multi-byte character becomes one "_".
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    std::size_t width = 1;
    if (c >= 0xf0) width = 4;
    else if (c >= 0xe0) width = 3;
    else if (c >= 0xc0) width = 2;
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_';
    kept.push_back(allowed ? static_cast<char>(c) : '_');
    i += std::min(width, name.size() - i);
  }
  std::string joined;
  std::size_t start = 0;
  while (start <= kept.size()) {
    const auto dot = kept.find('.', start);
    const std::string part = kept.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!part.empty()) {
      if (!joined.empty()) joined.push_back('.');
      joined += part;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (joined.empty()) return std::unexpected(StoreError::invalid_config("Snapshot name cannot be empty after sanitization"));
  if (joined.size() > kSnapshotNameMax) {
    return std::unexpected(StoreError::invalid_config("Snapshot name exceeds maximum length of " +
                                                      std::to_string(kSnapshotNameMax) + " characters"));
  }
  return joined;
}

std::string snapshot_file(std::string_view source, std::int64_t now_secs, std::string_view name) {
  return std::string(source) + ".snapshot-" + std::to_string(now_secs) + "-" + std::string(name);
}

StoreResult<std::string> create_snapshot_file(StoreConnection& conn, const std::optional<std::string>& source,
                                              std::string_view name, const std::optional<std::string>& metadata,
                                              std::int64_t now_secs) {
  if (!source) return std::unexpected(StoreError::invalid_config("Snapshot not supported for in-memory databases"));
  ORVO_TRY(sanitized, sanitize_snapshot_name(name));
  const std::string file = snapshot_file(*source, now_secs, sanitized);
  // The target is bound, not spliced into the text. The copy is written
  // with the main database's key, so no snapshot lies on disk in the clear.
  const shared::SqlValue params[] = {std::string_view(file)};
  ORVO_TRY_VOID_MAP(conn.execute(Sql{"VACUUM INTO ?", Sql::kFresh}, params), shared::to_store_error);
  if (metadata) {
    std::ofstream out(file + ".json", std::ios::binary | std::ios::trunc);
    out << *metadata;
    out.close();
    if (!out) return std::unexpected(StoreError::io(std::make_error_code(std::errc::io_error)));
  }
  return file;
}

StoreResult<StorageStats> read_storage_stats(StoreConnection& conn, std::string_view path,
                                             std::uint32_t write_pool_size, std::uint32_t read_pool_size) {
  StorageStats stats;
  const auto read = [&](std::string_view sql) { return shared::to_store_result(pragma_int(conn, sql)); };
  ORVO_TRY(page_size, read("PRAGMA page_size;"));
  ORVO_TRY(page_count, read("PRAGMA page_count;"));
  ORVO_TRY(cache_size, read("PRAGMA cache_size;"));
  ORVO_TRY(freelist, read("PRAGMA freelist_count;"));

  stats.page_size = static_cast<std::uint64_t>(std::max<std::int64_t>(page_size, 0));
  stats.page_count = static_cast<std::uint64_t>(std::max<std::int64_t>(page_count, 0));
  stats.freelist_count = static_cast<std::uint64_t>(std::max<std::int64_t>(freelist, 0));
  stats.cache_size = cache_size;
  stats.database_size_bytes = saturating_mul(stats.page_size, stats.page_count);
  const std::uint64_t per_connection =
      cache_size < 0 ? saturating_mul(static_cast<std::uint64_t>(-cache_size), 1024)
                      : saturating_mul(static_cast<std::uint64_t>(cache_size), stats.page_size);
  stats.cache_bytes_per_connection = std::min(per_connection, stats.database_size_bytes);
  stats.connections = std::max<std::uint32_t>(write_pool_size, 1) + read_pool_size;
  stats.page_cache_budget_bytes = saturating_mul(stats.cache_bytes_per_connection, stats.connections);
  std::string_view file = path;
  if (file.starts_with("file://")) {
    file.remove_prefix(7);
    if (file.starts_with("localhost/")) file.remove_prefix(9);
  } else if (file.starts_with("file:")) {
    file.remove_prefix(5);
  }
  stats.path = std::string(file);
  return stats;
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
