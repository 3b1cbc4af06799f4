#include "ferrule/storages/sqlite-storage/src/sqlite_store/maintenance.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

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

/// The name a snapshot is written under until it is complete. "~" never
/// survives sanitising, so no finished snapshot can carry this name.
constexpr std::string_view kPartialSuffix = "~partial";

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

[[nodiscard]] bool is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

[[nodiscard]] bool is_continuation_byte(unsigned char c) { return (c & 0xc0) == 0x80; }

/// The number of bytes a UTF-8 sequence announces with its first byte.
[[nodiscard]] std::size_t sequence_width(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

/// True when something (a symbolic link included) already has this name.
[[nodiscard]] bool name_taken(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

[[nodiscard]] StoreError already_exists() {
  return StoreError::database(ferrule::ferrobase::store_backend::make_text_error("output file already exists"));
}

[[nodiscard]] std::error_code last_os_error() { return {errno, std::generic_category()}; }

[[nodiscard]] std::error_code fsync_file(const std::filesystem::path& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return last_os_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_os_error();
  ::close(fd);
  return ec;
}

/// Creates `path` (never through a link, never over an existing file),
/// writes `bytes` and syncs it. On failure the file is removed again.
[[nodiscard]] std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return last_os_error();
  std::error_code ec;
  for (std::size_t written = 0; written < bytes.size() && !ec;) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ec = last_os_error();
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  if (!ec && ::fsync(fd) != 0) ec = last_os_error();
  if (::close(fd) != 0 && !ec) ec = last_os_error();
  if (ec) ::unlink(path.c_str());
  return ec;
}

/// Removes the files a failed snapshot made (never a file it found).
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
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

std::optional<std::int64_t> read_pragma_integer(StoreConnection& conn, std::string_view name) {
  if (name.empty() || !std::ranges::all_of(name, [](char c) { return is_name_char(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  const std::string sql = "SELECT " + std::string(name) + " AS value FROM pragma_" + std::string(name) + "()";
  auto row = conn.load_first<std::int64_t>(Sql{sql, Sql::kFresh}, {}, [](RowReader& r) { return r.integer_like(); });
  if (!row || !*row) return std::nullopt;
  return **row;
}

StoreResult<std::string> sanitize_snapshot_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  // Characters, not bytes: a multi-byte character becomes one "_". Only
  // continuation bytes join a sequence, so a truncated one cannot swallow
  // the character after it.
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool allowed = is_name_char(c) || c == '-' || c == '.';
    kept.push_back(allowed ? static_cast<char>(c) : '_');
    const std::size_t width = sequence_width(c);
    ++i;
    for (std::size_t k = 1; k < width && i < name.size() && is_continuation_byte(static_cast<unsigned char>(name[i])); ++k) {
      ++i;
    }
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

StoreResult<std::filesystem::path> snapshot_base(std::string_view path) {
  auto file = database_file(path);
  if (!file) return std::unexpected(StoreError::invalid_config("Snapshot not supported for in-memory databases"));
  return std::move(*file);
}

std::filesystem::path snapshot_file(const std::filesystem::path& base, std::int64_t now_secs, std::string_view name) {
  return base.string() + ".snapshot-" + std::to_string(now_secs) + "-" + std::string(name);
}

StoreResult<std::string> create_snapshot_file(StoreConnection& conn, const std::filesystem::path& target,
                                              const std::optional<std::string>& metadata) {
  const std::filesystem::path partial = target.string() + std::string(kPartialSuffix);
  const std::filesystem::path metadata_file = target.string() + ".json";
  if (name_taken(target) || name_taken(partial) || (metadata && name_taken(metadata_file))) {
    return std::unexpected(already_exists());
  }

  // The target is bound, not spliced into the text. The copy is written
  // with the main database's key, so no snapshot lies on disk in the clear.
  const std::string partial_name = partial.string();
  const shared::SqlValue params[] = {std::string_view(partial_name)};
  if (auto copied = conn.execute(Sql{"VACUUM INTO ?", Sql::kFresh}, params); !copied) {
    remove_quietly(partial);
    return std::unexpected(shared::to_store_error(std::move(copied).error()));
  }
  if (auto synced = fsync_file(partial, /*directory=*/false)) {
    remove_quietly(partial);
    return std::unexpected(StoreError::io(synced));
  }
  if (metadata) {
    if (auto written = write_new_file(metadata_file, *metadata)) {
      remove_quietly(partial);
      return std::unexpected(written == std::errc::file_exists ? already_exists() : StoreError::io(written));
    }
  }
  // link() publishes the finished copy under its name and fails, rather
  // than replacing, when the name was taken in the meantime.
  if (::link(partial.c_str(), target.c_str()) != 0) {
    const auto linked = last_os_error();
    remove_quietly(partial);
    if (metadata) remove_quietly(metadata_file);
    return std::unexpected(linked == std::errc::file_exists ? already_exists() : StoreError::io(linked));
  }
  remove_quietly(partial);
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  if (auto synced = fsync_file(folder, /*directory=*/true)) return std::unexpected(StoreError::io(synced));
  return target.string();
}

std::optional<std::filesystem::path> wal_file(std::string_view path) {
  auto file = database_file(path);
  if (!file) return std::nullopt;
  return file->string() + "-wal";
}

StoreResult<StorageStats> read_storage_stats(StoreConnection& conn, std::string_view path,
                                             std::uint32_t open_connections) {
  const auto read = [&](std::string_view name) -> StoreResult<std::int64_t> {
    if (auto value = read_pragma_integer(conn, name)) return *value;
    return std::unexpected(StoreError::database(
        ferrule::ferrobase::store_backend::make_text_error("PRAGMA " + std::string(name) + " could not be read")));
  };
  ORVO_TRY(page_size, read("page_size"));
  ORVO_TRY(page_count, read("page_count"));
  ORVO_TRY(cache_size, read("cache_size"));
  ORVO_TRY(freelist, read("freelist_count"));

  StorageStats stats;
  stats.page_size = static_cast<std::uint64_t>(std::max<std::int64_t>(page_size, 0));
  stats.page_count = static_cast<std::uint64_t>(std::max<std::int64_t>(page_count, 0));
  stats.freelist_count = static_cast<std::uint64_t>(std::max<std::int64_t>(freelist, 0));
  stats.cache_size = cache_size;
  stats.database_size_bytes = saturating_mul(stats.page_size, stats.page_count);
  // A negative cache_size counts KiB; a positive one counts pages.
  const std::uint64_t per_connection =
      cache_size < 0 ? saturating_mul(0 - static_cast<std::uint64_t>(cache_size), 1024)
                     : saturating_mul(static_cast<std::uint64_t>(cache_size), stats.page_size);
  stats.cache_bytes_per_connection = std::min(per_connection, stats.database_size_bytes);
  stats.connections = open_connections;
  stats.page_cache_budget_bytes = saturating_mul(stats.cache_bytes_per_connection, stats.connections);
  if (const auto file = database_file(path)) stats.path = file->string();
  if (const auto wal = wal_file(path)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*wal, ec);
    if (!ec) stats.wal_bytes = size;
  }
  return stats;
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
