#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <system_error>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/sqlite/connection.h"
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/migrations.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using shared::QueryError;
using shared::StoreConnection;

/// The logger this file writes to.
constexpr std::string_view kOpenLogTarget = "ferrule_sqlite_storage::sqlite_store";

namespace {

constexpr std::string_view kKeyRequired = "a key is required: session.db is never kept in the clear";

std::string_view strip_scheme(std::string_view path) {
  while (path.starts_with("sqlite://")) path.remove_prefix(9);
  return path;
}

/// The part of a "file:" URI between the scheme and its query or fragment.
std::string_view uri_file_part(std::string_view uri) {
  uri.remove_prefix(5);
  return uri.substr(0, uri.find_first_of("?#"));
}

/// A URI flag as SQLite reads it: off only for an empty value, "0", "no",
/// "off" and "false" (any case); anything else counts as on here.
bool flag_is_on(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !(lower.empty() || lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

std::unexpected<StoreError> refuse(std::string reason) {
  return std::unexpected(StoreError::invalid_config(std::move(reason)));
}

/// x'<64 hex digits>', the form in which SQLCipher takes a raw key (rather
/// than a passphrase to derive one from). Wiped by the caller.
std::array<char, 67> raw_key_form(const StoreKey& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 67> text{};
  text[0] = 'x';
  text[1] = '\'';
  for (std::size_t i = 0; i < key.bytes.size(); ++i) {
    const auto byte = std::to_integer<unsigned>(key.bytes[i]);
    text[2 + 2 * i] = kHex[byte >> 4];
    text[3 + 2 * i] = kHex[byte & 0xf];
  }
  text[66] = '\'';
  return text;
}

std::error_code fsync_path(const std::filesystem::path& path, bool directory) {
  const int fd = ::open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  if (::fsync(fd) != 0) ec = {errno, std::generic_category()};
  ::close(fd);
  return ec;
}

bool is_plain_database(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::array<char, 16> header{};
  if (!file.read(header.data(), header.size())) return false;
  static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  return std::equal(header.begin(), header.end(), kMagic);
}

/// The one value a parameterless query answers, or none.
template <class T, class Read>
[[nodiscard]] StoreResult<std::optional<T>> query_one(StoreConnection& conn, std::string_view sql, Read read) {
  return shared::to_store_result(conn.load_first<T>(shared::Sql{sql, shared::Sql::kFresh}, {}, read));
}

[[nodiscard]] StoreResult<std::int64_t> count_schema_entries(StoreConnection& conn) {
  ORVO_TRY(count, query_one<std::int64_t>(conn, "SELECT count(*) FROM sqlite_master",
                                          [](shared::RowReader& r) { return r.i64(); }));
  return count.value_or(0);
}

[[nodiscard]] StoreResult<void> execute_raw(StoreConnection& conn, std::string_view sql) {
  ORVO_TRY_VOID_MAP(conn.execute_raw_sql(sql), shared::to_store_error);
  return {};
}

}  // namespace

std::optional<std::filesystem::path> database_file(std::string_view path) {
  path = strip_scheme(path);
  if (is_memory_path(path)) return std::nullopt;
  if (!path.starts_with("file:")) return std::filesystem::path(std::string(path));
  std::string_view name = uri_file_part(path);
  if (name.starts_with("//")) {
    name.remove_prefix(2);
    if (name.starts_with("localhost/")) name.remove_prefix(9);
  }
  return std::filesystem::path(percent_decode(name));
}

StoreResult<void> check_store_path(std::string_view path, bool allow_memory) {
  path = strip_scheme(path);
  if (path.find('\0') != std::string_view::npos) return refuse("the database path contains a NUL character");
  // ":memory:" followed by anything would be a file of that odd name on
  // disk; it is refused like the in-memory database it looks like.
  if (is_memory_path(path) || path.starts_with(":memory:")) {
    if (allow_memory && is_memory_path(path)) return {};
    return refuse("Snapshot not supported for in-memory databases");
  }
  if (path.starts_with("file:")) {
    const std::string_view name = uri_file_part(path);
    if (name.starts_with("//")) {
      const auto slash = name.find('/', 2);
      const std::string_view host = name.substr(2, slash == std::string_view::npos ? slash : slash - 2);
      if (!host.empty() && host != "localhost") return refuse("a file: URI may name no host but localhost");
    }
    if (percent_decode(path).find('\0') != std::string::npos) {
      return refuse("the database path contains a NUL character");
    }
    for (const UriParameter& param : file_uri_parameters(path)) {
      if (param.key == "vfs") return refuse("the URI parameter 'vfs' is refused: the store runs on SQLite's default file layer");
      if ((param.key == "nolock" || param.key == "immutable") && flag_is_on(param.value)) {
        return refuse("the URI parameter '" + param.key + "' is refused: it turns off the file locking the store relies on");
      }
    }
    if (uri_opts_into_shared_cache(path)) {
      return refuse("the URI opts into shared cache, which would share the store's decrypted pages and table locks "
                    "with any other connection of the process");
    }
  }
  const auto file = database_file(path);
  if (!file || file->empty() || !file->has_filename()) return refuse("the database path names no file");
  return {};
}

StoreResult<StoreConnection> open_store_connection(const SqliteStoreConfig& config, const ConnectionOptions& options) {
  const std::string_view path = strip_scheme(config.path);
  const bool memory = is_memory_path(path);
  // A pooled connection is used by one job at a time, and every statement
  // of the store is planned once (a cached "LIMIT ?" read must not re-parse
  // itself each time its limit is bound).
  const sqlite::OpenOptions open_options{
      .read_only = false,
      .create = true,
      .busy_timeout_ms = 0,
      .uri = path.starts_with("file:"),
      .stable_query_plans = true,
      .single_thread = true,
  };
  ORVO_TRY_MAP(opened, sqlite::Connection::open(std::string(path), open_options), shared::to_store_error);
  StoreConnection conn(std::move(opened));
  if (!memory) {
    if (!config.key) return std::unexpected(StoreError::invalid_config(std::string(kKeyRequired)));
    ORVO_TRY_VOID_MAP(conn.raw().key(config.key->bytes), shared::to_store_error);
  }
  ORVO_TRY_VOID_MAP(options.apply(conn), shared::to_store_error);
  if (!memory) {
    // A key that does not open the file shows at the first read of it; read
    // now, so that it fails here, once, with SQLite's text.
    ORVO_TRY_VOID(count_schema_entries(conn));
  }
  return conn;
}

StoreResult<bool> encrypt_plain_database(const std::filesystem::path& path, const StoreKey& key,
                                         const std::shared_ptr<const shared::Instrumentation>& instrumentation) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return std::unexpected(StoreError::io(ec));
    return false;
  }
  if (!is_plain_database(path)) return false;

  const std::filesystem::path temp = path.string() + ".encrypting";
  std::filesystem::remove(temp, ec);
  std::int64_t plain_entries = 0;
  {
    // Created-file flags let ATTACH create the keyed copy; the plain file exists.
    const sqlite::OpenOptions open_options{.read_only = false, .create = true, .busy_timeout_ms = 5000};
    ORVO_TRY_MAP(opened, sqlite::Connection::open(path, open_options), shared::to_store_error);
    StoreConnection plain(std::move(opened));
    if (instrumentation && *instrumentation) plain.set_instrumentation(*instrumentation);
    // Leaves write-ahead-log mode, which folds the log into the file and
    // removes it, so no plaintext log outlives the conversion.
    ORVO_TRY_VOID(execute_raw(plain, "PRAGMA journal_mode = DELETE"));
    ORVO_TRY(entries, count_schema_entries(plain));
    plain_entries = entries;

    // The key is bound as a blob: SQLCipher reads the same bytes, and a
    // blob is never rendered as text (diagnostics show its size only).
    auto raw_key = raw_key_form(key);
    const std::string temp_name = temp.string();
    const shared::SqlValue params[] = {
        std::string_view(temp_name),
        shared::Blob(reinterpret_cast<const std::uint8_t*>(raw_key.data()), raw_key.size()),
    };
    auto attached = plain.execute(shared::Sql{"ATTACH DATABASE ? AS encrypted KEY ?", shared::Sql::kFresh}, params);
    OPENSSL_cleanse(raw_key.data(), raw_key.size());
    ORVO_TRY_VOID_MAP(std::move(attached), shared::to_store_error);
    auto exported = execute_raw(plain, "SELECT sqlcipher_export('encrypted')");
    auto detached = execute_raw(plain, "DETACH DATABASE encrypted");
    if (!exported) std::filesystem::remove(temp, ec);
    ORVO_TRY_VOID(exported);
    ORVO_TRY_VOID(detached);
  }
  {
    // The keyed copy must open with the key and hold the same schema.
    SqliteStoreConfig check;
    check.path = temp.string();
    check.key = key;
    ConnectionOptions options;
    options.instrumentation = instrumentation;
    ORVO_TRY(keyed, open_store_connection(check, options));
    ORVO_TRY(entries, count_schema_entries(keyed));
    if (entries != plain_entries) {
      std::filesystem::remove(temp, ec);
      return std::unexpected(StoreError::invalid_config("encrypted copy of session.db does not match the plain file"));
    }
  }
  if (auto synced = fsync_path(temp, false)) return std::unexpected(StoreError::io(synced));
  // Leftover journal files of the plain file must not meet the keyed one.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(path.string() + suffix, ec);
  std::filesystem::rename(temp, path, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (auto synced = fsync_path(folder, true)) return std::unexpected(StoreError::io(synced));
  ferrule::ferrobase::support::logger_for(kOpenLogTarget)->info("sqlite-storage: encrypted the plain session database in place");
  return true;
}

std::optional<std::string> read_pool_refusal(std::string_view journal_mode, std::string_view path) {
  const bool wal = journal_mode.size() == 3 && std::tolower(static_cast<unsigned char>(journal_mode[0])) == 'w' &&
                   std::tolower(static_cast<unsigned char>(journal_mode[1])) == 'a' &&
                   std::tolower(static_cast<unsigned char>(journal_mode[2])) == 'l';
  if (!wal) return "journal_mode is '" + std::string(journal_mode) + "', not WAL";
  if (uri_opts_into_shared_cache(path)) return std::string("the URI opts into shared cache, whose table locks block the writer");
  return std::nullopt;
}

StoreResult<StorePools> open_store_files(const SqliteStoreConfig& config) {
  ORVO_TRY_VOID(check_store_path(config.path, /*allow_memory=*/false));
  return open_store_pool(config);
}

StoreResult<StorePools> open_store_pool(const SqliteStoreConfig& config) {
  ORVO_TRY_VOID(check_store_path(config.path, /*allow_memory=*/true));
  if (const auto file = database_file(config.path)) {
    if (!config.key) return std::unexpected(StoreError::invalid_config(std::string(kKeyRequired)));
    ORVO_TRY_VOID(encrypt_plain_database(*file, *config.key, config.instrumentation));
  }

  const auto make_pool = [&](std::uint32_t size, bool query_only) {
    const ConnectionOptions options = ConnectionOptions::from_config(config, query_only);
    shared::PoolSettings settings;
    settings.max_size = std::max<std::uint32_t>(size, 1);
    settings.connection_timeout = config.connection_timeout;
    return shared::ConnectionPool::create(settings, [config, options]() { return open_store_connection(config, options); });
  };

  StorePools pools;
  pools.write_pool = make_pool(config.write_pool_size, /*query_only=*/false);
  {
    ORVO_TRY(conn, pools.write_pool->get());
    StoreConnection& c = *conn;
    if (config.incremental_vacuum) {
      ORVO_TRY(pages, query_one<std::int64_t>(c, "PRAGMA page_count;", [](shared::RowReader& r) { return r.i64(); }));
      if (pages.value_or(0) == 0) ORVO_TRY_VOID(execute_raw(c, "PRAGMA auto_vacuum = INCREMENTAL;"));
    }
    ORVO_TRY(mode, query_one<std::string>(c, "PRAGMA journal_mode = WAL;", [](shared::RowReader& r) { return r.text(); }));
    pools.journal_mode = mode.value_or("");
    ORVO_TRY(applied, apply_pending_migrations(c));
    pools.applied_migrations = std::move(applied);
  }

  const auto refusal = read_pool_refusal(pools.journal_mode, strip_scheme(config.path));
  pools.wal_readers = !refusal.has_value();
  if (config.read_pool_size == 0) return pools;
  if (refusal) {
    ferrule::ferrobase::support::logger_for(kOpenLogTarget)->info("sqlite-storage: read_pool_size={} ignored, {}", config.read_pool_size, *refusal);
    return pools;
  }
  pools.read_pool = make_pool(config.read_pool_size, /*query_only=*/true);
  return pools;
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
