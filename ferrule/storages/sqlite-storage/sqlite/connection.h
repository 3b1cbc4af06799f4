// connection.h - one SQLite (SQLCipher) database connection.
//
// A Connection is used by one thread at a time. By default SQLite's
// serialized mode still makes stray concurrent use safe (at the price of a
// mutex around every call); OpenOptions::single_thread drops it for callers
// that guarantee one user, such as a pool. Keyed databases take their key
// through key() right after open(), before any other statement.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_CONNECTION_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_CONNECTION_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "ferrule/storages/sqlite-storage/sqlite/sqlite_error.h"

struct sqlite3;

namespace ferrule::storages::sqlite_storage::sqlite {

class Statement;

/// How open() treats the file.
struct OpenOptions {
  bool read_only = false;
  bool create = true;         ///< create the file when missing (ignored when read_only)
  int busy_timeout_ms = 0;    ///< 0: busy databases fail at once with SQLITE_BUSY
  bool uri = false;           ///< read `path` as a "file:" URI (with query parameters)
  /// Query plans never depend on bound values (SQLite's query planner
  /// stability guarantee). Without it SQLite plans around the value bound
  /// to a "LIMIT ?" (and to LIKE patterns), and binding that parameter again
  /// makes a cached statement re-parse itself on its next step.
  bool stable_query_plans = false;
  /// One thread at a time uses the connection (the caller guarantees it, as
  /// a pool does): SQLite takes no mutex of its own around each call.
  bool single_thread = false;
};

class Connection {
 public:
  /// Opens (or creates) the database file at `path`. Nothing is read yet:
  /// a file that is not a database is reported by the first statement.
  [[nodiscard]] static Result<Connection> open(const std::filesystem::path& path,
                                               OpenOptions options = {});
  /// A private in-memory database.
  [[nodiscard]] static Result<Connection> open_memory();

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  /// Sets a raw 256-bit SQLCipher key. Call before any statement. A wrong
  /// key is only noticed by the first read ("file is not a database").
  [[nodiscard]] Result<void> key(std::span<const std::byte, 32> raw_key);

  /// Runs one or more statements that take no parameters and return no rows
  /// of interest (schema scripts, pragmas).
  [[nodiscard]] Result<void> execute(std::string_view sql);

  /// Compiles one statement. `sql` must hold exactly one statement.
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);

  [[nodiscard]] std::int64_t last_insert_rowid() const;
  /// Rows changed by the latest INSERT, UPDATE or DELETE.
  [[nodiscard]] std::int64_t changes() const;
  [[nodiscard]] bool in_transaction() const;

  /// The error SQLite reports for this connection now, with `code`.
  [[nodiscard]] Error last_error(int code) const;

  /// The raw handle, for the few calls the wrapper does not cover.
  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace ferrule::storages::sqlite_storage::sqlite

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_CONNECTION_H
