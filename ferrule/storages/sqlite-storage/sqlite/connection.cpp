#include "ferrule/storages/sqlite-storage/sqlite/connection.h"

#include <sqlite3.h>

#include <array>
#include <string>
#include <utility>

#include <openssl/crypto.h>

#include "ferrule/storages/sqlite-storage/sqlite/statement.h"

namespace ferrule::storages::sqlite_storage::sqlite {

namespace {

[[nodiscard]] Error error_from(sqlite3* db, int rc) {
  Error error;
  error.code = rc & 0xff;
  error.extended_code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  if (error.extended_code == 0) error.extended_code = rc;
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The connection's message can be stale when the failing call was not one
  // that sets it; the generic text of the code is then the better one.
  error.message = (db != nullptr && (sqlite3_errcode(db) & 0xff) == error.code) ? text : sqlite3_errstr(rc);
  return error;
}

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path, OpenOptions options) {
  int flags = (options.single_thread ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX) | SQLITE_OPEN_URI |
              SQLITE_OPEN_EXRESCODE;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
  }
  // A "file:" name would be read as a URI with query parameters; prefixing
  // relative names keeps every path a plain file name.
  std::string name = path.string();
  if (!options.uri && !path.is_absolute() && name.starts_with("file:")) name = "./" + name;
  if (!options.uri) flags &= ~SQLITE_OPEN_URI;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = error_from(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  if (options.busy_timeout_ms > 0) sqlite3_busy_timeout(db, options.busy_timeout_ms);
  if (options.stable_query_plans) {
    const int set = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    if (set != SQLITE_OK) {
      Error error = error_from(db, set);
      sqlite3_close_v2(db);
      return std::unexpected(std::move(error));
    }
  }
  return Connection(db);
}

Result<Connection> Connection::open_memory() { return open(":memory:"); }

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Result<void> Connection::key(std::span<const std::byte, 32> raw_key) {
  // SQLCipher takes a raw key as the text x'<64 hex digits>'; the text is
  // wiped as soon as SQLCipher has derived its cipher state from it.
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 2 + 64 + 1> text{};
  text[0] = 'x';
  text[1] = '\'';
  for (std::size_t i = 0; i < raw_key.size(); ++i) {
    const auto byte = std::to_integer<unsigned>(raw_key[i]);
    text[2 + 2 * i] = kHex[byte >> 4];
    text[3 + 2 * i] = kHex[byte & 0xf];
  }
  text[66] = '\'';
  const int rc = sqlite3_key(db_, text.data(), static_cast<int>(text.size()));
  OPENSSL_cleanse(text.data(), text.size());
  if (rc != SQLITE_OK) return std::unexpected(error_from(db_, rc));
  return {};
}

Result<void> Connection::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated string; scripts are short-lived copies.
  const std::string script(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db_, rc));
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db_, rc));
  if (stmt == nullptr) {
    return std::unexpected(Error{SQLITE_MISUSE, SQLITE_MISUSE, "statement is empty"});
  }
  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_finalize(stmt);
    return std::unexpected(Error{SQLITE_MISUSE, SQLITE_MISUSE, "more than one statement"});
  }
  return Statement(stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
Error Connection::last_error(int code) const { return error_from(db_, code); }

}  // namespace ferrule::storages::sqlite_storage::sqlite
