#include "ferrule/storages/sqlite-storage/sqlite/transaction.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/sqlite/connection.h"

namespace ferrule::storages::sqlite_storage::sqlite {

namespace {

[[nodiscard]] bool is_identifier(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  const auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  return !(name[0] >= '0' && name[0] <= '9') && std::ranges::all_of(name, is_word);
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn, TransactionMode mode) {
  const auto sql = mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  ORVO_TRY_VOID(conn.execute(sql));
  return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  if (conn_ != nullptr) (void)rollback();
}

Result<void> Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return {};
  auto result = conn->execute("COMMIT");
  // A failed COMMIT (busy) leaves the transaction open; end it so the
  // connection is usable again.
  if (!result && conn->in_transaction()) (void)conn->execute("ROLLBACK");
  return result;
}

Result<void> Transaction::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr || !conn->in_transaction()) return {};
  return conn->execute("ROLLBACK");
}

Result<Savepoint> Savepoint::begin(Connection& conn, std::string_view name) {
  if (!is_identifier(name)) {
    return std::unexpected(Error{SQLITE_MISUSE, SQLITE_MISUSE, "invalid savepoint name"});
  }
  std::string owned(name);
  ORVO_TRY_VOID(conn.execute("SAVEPOINT " + owned));
  return Savepoint(conn, std::move(owned));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), name_(std::move(other.name_)) {}

Savepoint::~Savepoint() {
  if (conn_ != nullptr) (void)rollback();
}

Result<void> Savepoint::release() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return {};
  auto result = conn->execute("RELEASE " + name_);
  if (!result) {
    (void)conn->execute("ROLLBACK TO " + name_);
    (void)conn->execute("RELEASE " + name_);
  }
  return result;
}

Result<void> Savepoint::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return {};
  // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE ends it.
  auto result = conn->execute("ROLLBACK TO " + name_);
  auto released = conn->execute("RELEASE " + name_);
  if (!result) return result;
  return released;
}

}  // namespace ferrule::storages::sqlite_storage::sqlite
