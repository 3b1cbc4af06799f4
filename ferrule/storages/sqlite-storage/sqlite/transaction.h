// transaction.h - scope guards for transactions and savepoints.
//
// Both roll back when destroyed without commit()/release(), so an early
// return on an error never leaves half a change behind.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_TRANSACTION_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_TRANSACTION_H

#include <string>
#include <string_view>

#include "ferrule/storages/sqlite-storage/sqlite/sqlite_error.h"

namespace ferrule::storages::sqlite_storage::sqlite {

class Connection;

/// BEGIN DEFERRED takes the write lock at the first write; BEGIN IMMEDIATE
/// takes it at once, so a busy database is reported before any work is done.
enum class TransactionMode { Deferred, Immediate };

class Transaction {
 public:
  [[nodiscard]] static Result<Transaction> begin(Connection& conn,
                                                 TransactionMode mode = TransactionMode::Deferred);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] Result<void> commit();
  [[nodiscard]] Result<void> rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

/// A named savepoint; savepoints nest inside each other and inside a
/// transaction. The name must be a plain identifier ([A-Za-z_][A-Za-z0-9_]*).
class Savepoint {
 public:
  [[nodiscard]] static Result<Savepoint> begin(Connection& conn, std::string_view name);
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint();

  /// Keeps the savepoint's changes (they commit with the enclosing transaction).
  [[nodiscard]] Result<void> release();
  /// Undoes the savepoint's changes and ends it.
  [[nodiscard]] Result<void> rollback();

 private:
  Savepoint(Connection& conn, std::string name) : conn_(&conn), name_(std::move(name)) {}
  Connection* conn_;
  std::string name_;
};

}  // namespace ferrule::storages::sqlite_storage::sqlite

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_TRANSACTION_H
