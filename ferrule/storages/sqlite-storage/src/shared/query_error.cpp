#include "ferrule/storages/sqlite-storage/src/shared/query_error.h"

#include <sqlite3.h>

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/storages/sqlite-storage/sqlite/sqlite_error.h"

namespace ferrule::storages::sqlite_storage::shared {

using ferrule::ferrobase::support::debug_quoted;
using ferrule::ferrobase::support::debug_tuple;

QueryError QueryError::database(DatabaseErrorKind kind, std::string message, int sqlite_code) {
  QueryError error(Kind::DatabaseError, std::move(message));
  error.database_kind_ = kind;
  error.sqlite_code_ = sqlite_code;
  return error;
}

QueryError QueryError::from_sqlite(const sqlite::Error& error) {
  DatabaseErrorKind kind = DatabaseErrorKind::Unknown;
  switch (error.extended_code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: kind = DatabaseErrorKind::UniqueViolation; break;
    case SQLITE_CONSTRAINT_FOREIGNKEY: kind = DatabaseErrorKind::ForeignKeyViolation; break;
    case SQLITE_CONSTRAINT_NOTNULL: kind = DatabaseErrorKind::NotNullViolation; break;
    case SQLITE_CONSTRAINT_CHECK: kind = DatabaseErrorKind::CheckViolation; break;
    default: break;
  }
  return database(kind, error.message, error.code);
}

QueryError QueryError::not_found() { return QueryError(Kind::NotFound, "Record not found"); }
QueryError QueryError::builder(std::string message) { return QueryError(Kind::QueryBuilderError, std::move(message)); }
QueryError QueryError::deserialization(std::string message) {
  return QueryError(Kind::DeserializationError, std::move(message));
}
QueryError QueryError::serialization(std::string message) {
  return QueryError(Kind::SerializationError, std::move(message));
}
QueryError QueryError::invalid_c_string() {
  return QueryError(Kind::InvalidCString, "Cannot have an input with an embedded NUL byte");
}
QueryError QueryError::already_in_transaction() {
  return QueryError(Kind::AlreadyInTransaction,
                    "Cannot perform this operation while a transaction is open");
}
QueryError QueryError::not_in_transaction() {
  return QueryError(Kind::NotInTransaction, "Cannot perform this operation outside of a transaction");
}
QueryError QueryError::broken_transaction_manager() {
  return QueryError(Kind::BrokenTransactionManager,
                    "The transaction manager is broken, tried to commit or rollback after a failure");
}
QueryError QueryError::rollback_error_on_commit(QueryError rollback_error, QueryError commit_error) {
  QueryError error(Kind::RollbackErrorOnCommit,
                   "Transaction rollback failed: " + rollback_error.to_string() +
                       " (rollback attempted because of failed commit: " + commit_error.to_string() + ")");
  error.rollback_error_ = std::make_shared<const QueryError>(std::move(rollback_error));
  error.commit_error_ = std::make_shared<const QueryError>(std::move(commit_error));
  return error;
}

bool QueryError::is_busy() const {
  if (kind_ != Kind::DatabaseError || database_kind_ != DatabaseErrorKind::Unknown) return false;
  return message_.find("locked") != std::string::npos || message_.find("busy") != std::string::npos;
}

std::string QueryError::to_string() const { return message_; }

std::string QueryError::debug_string(bool pretty) const {
  static constexpr const char* kKindNames[] = {
      "InvalidCString",       "DatabaseError",     "NotFound",
      "QueryBuilderError",    "DeserializationError", "SerializationError",
      "RollbackErrorOnCommit", "RollbackTransaction", "AlreadyInTransaction",
      "NotInTransaction",     "BrokenTransactionManager",
  };
  static constexpr const char* kDatabaseKindNames[] = {
      "UniqueViolation",  "ForeignKeyViolation", "UnableToSendCommand", "SerializationFailure",
      "ReadOnlyTransaction", "NotNullViolation", "CheckViolation",      "ClosedConnection",
      "Unknown",          "RestrictViolation",   "ExclusionViolation",
  };
  const std::string name = kKindNames[static_cast<int>(kind_)];
  switch (kind_) {
    case Kind::DatabaseError: {
      // Two fields: pretty puts each on its own line.
      const std::string fields = std::string(kDatabaseKindNames[static_cast<int>(database_kind_)]) +
                                 (pretty ? ",\n" : ", ") + debug_quoted(message_);
      return debug_tuple(name, fields, pretty);
    }
    case Kind::RollbackErrorOnCommit:
      return name + " { rollback_error: " + rollback_error_->debug_string() +
             ", commit_error: " + commit_error_->debug_string() + " }";
    case Kind::QueryBuilderError:
    case Kind::DeserializationError:
    case Kind::SerializationError:
      return debug_tuple(name, debug_quoted(message_));
    default:
      return name;
  }
}

ferrule::ferrobase::store_backend::StoreError to_store_error(QueryError error) {
  return ferrule::ferrobase::store_backend::StoreError::database(std::make_shared<const QueryError>(std::move(error)));
}

ferrule::ferrobase::store_backend::StoreError to_store_error(const sqlite::Error& error) {
  return to_store_error(QueryError::from_sqlite(error));
}

}  // namespace ferrule::storages::sqlite_storage::shared
