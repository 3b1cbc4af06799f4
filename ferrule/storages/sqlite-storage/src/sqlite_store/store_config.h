// store_config.h - the settings of one protocol store and the per-connection
// set-up that every pooled connection runs.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_STORE_CONFIG_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_STORE_CONFIG_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/storages/sqlite-storage/src/shared/query_error.h"
#include "ferrule/storages/sqlite-storage/src/shared/statement_event.h"

namespace ferrule::storages::sqlite_storage::shared {
class StoreConnection;
}

namespace ferrule::storages::sqlite_storage::sqlite_store {

enum class SynchronousMode { Off, Normal, Full };

/// "OFF", "NORMAL" or "FULL".
[[nodiscard]] std::string_view to_sql(SynchronousMode mode);

/// The raw 256-bit SQLCipher key of "session.db". A secret: no formatter,
/// never logged.
struct StoreKey {
  std::array<std::byte, 32> bytes{};
};

/// Called first on every new connection.
using ConnectionInit = std::function<shared::QueryResult<void>(shared::StoreConnection&)>;

/// The settings of one store, as the application opens an account's "session.db".
struct SqliteStoreConfig {
  /// A file path, "sqlite://" followed by one, or a "file:" URI. Opening
  /// refuses what check_store_path() refuses (in-memory databases among
  /// them: a store takes its snapshots beside its file).
  std::string path;
  std::int32_t device_id = 1;
  std::chrono::microseconds busy_timeout = std::chrono::seconds(30);
  std::uint32_t cache_size_kib = 512;
  std::optional<std::uint64_t> mmap_size;
  SynchronousMode synchronous = SynchronousMode::Normal;
  std::shared_ptr<const ConnectionInit> connection_init;
  std::uint32_t write_pool_size = 1;  ///< 0 counts as 1
  std::uint32_t read_pool_size = 1;   ///< 0: no read pool
  /// Puts a new, empty file into incremental auto-vacuum mode, and lets
  /// maintenance free `incremental_vacuum_pages` pages per run in such a file.
  bool incremental_vacuum = false;
  std::uint32_t incremental_vacuum_pages = 400;
  /// The file's SQLCipher key. Required for a file on disk: the store keeps
  /// no plaintext file, and a plain file it meets is encrypted in place.
  std::optional<StoreKey> key;
  /// How long a pool checkout waits (30 seconds; tests shorten it).
  std::chrono::milliseconds connection_timeout{30'000};
  /// Optional post-commit durability barrier.
  std::shared_ptr<ferrule::ferrobase::store_backend::CommitBarrier> commit_barrier;
  /// Optional statement hook, installed on every connection the store opens
  /// (also the one that encrypts a plain file). It sees statement texts and
  /// the sizes of bound values, never the values.
  std::shared_ptr<const shared::Instrumentation> instrumentation;
};

/// The options every connection of a pool is set up with.
struct ConnectionOptions {
  std::uint32_t cache_size_kib = 512;
  std::optional<std::uint64_t> mmap_size;
  std::uint64_t busy_timeout_ms = 30'000;
  SynchronousMode synchronous = SynchronousMode::Normal;
  std::shared_ptr<const ConnectionInit> connection_init;
  bool query_only = false;
  std::shared_ptr<const shared::Instrumentation> instrumentation;

  [[nodiscard]] static ConnectionOptions from_config(const SqliteStoreConfig& config, bool query_only);

  /// The PRAGMA batch, in the order apply() runs it.
  [[nodiscard]] std::vector<std::string> pragmas() const;
  /// Installs the instrumentation, runs the init hook, then the PRAGMA
  /// batch; stops at the first failure.
  [[nodiscard]] shared::QueryResult<void> apply(shared::StoreConnection& conn) const;
  /// "ConnectionOptions { cache_size_kib: 512, mmap_size: None, ... }".
  [[nodiscard]] std::string debug_string() const;
};

/// Whole milliseconds of `timeout`: 0 stays 0, a positive value below 1 ms
/// becomes 1, anything at or above 2147483647 ms becomes 2147483647.
template <class Rep, class Period>
[[nodiscard]] std::uint64_t busy_timeout_ms(std::chrono::duration<Rep, Period> timeout) {
  constexpr std::uint64_t kMax = 2147483647;
  if (timeout <= timeout.zero()) return 0;
  // Whole milliseconds, computed without overflow for any duration.
  const auto ms = std::chrono::duration_cast<std::chrono::duration<long double, std::milli>>(timeout).count();
  if (ms < 1) return 1;
  if (ms >= static_cast<long double>(kMax)) return kMax;
  return static_cast<std::uint64_t>(ms);
}

/// One query parameter of a "file:" URI, percent-decoded as SQLite reads it
/// (a parameter without "=" has an empty value).
struct UriParameter {
  std::string key;
  std::string value;
};

/// The query parameters of `path` when it is a "file:" URI (query up to the
/// fragment), in order; none for any other path.
[[nodiscard]] std::vector<UriParameter> file_uri_parameters(std::string_view path);

/// `text` with every "%HH" escape (either case) replaced by its byte; every
/// other byte, a lone "%" included, is copied unchanged.
[[nodiscard]] std::string percent_decode(std::string_view text);

/// True when `path` is a "file:" URI with any "cache" parameter whose value
/// is "shared" in any letter case. SQLite applies the last such parameter;
/// any one of them counts here, so no spelling slips through.
[[nodiscard]] bool uri_opts_into_shared_cache(std::string_view path);

/// True for ":memory:" and in-memory URIs (nothing lies on disk).
[[nodiscard]] bool is_memory_path(std::string_view path);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_STORE_CONFIG_H
