// query_error.h - the error of the store's query layer.
//
// Statements, row loading and transactions fail with a QueryError. Named
// writes look at it to decide whether to retry (is_busy()); everything else
// boxes it into StoreError::Database.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_QUERY_ERROR_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_QUERY_ERROR_H

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "ferrule/ferrobase/src/store_backend/store_error.h"

namespace ferrule::storages::sqlite_storage::sqlite {
struct Error;
}

namespace ferrule::storages::sqlite_storage::shared {

class QueryError final : public ferrule::ferrobase::store_backend::ErrorObject {
 public:
  enum class Kind {
    InvalidCString,        ///< a text parameter holds a NUL byte
    DatabaseError,         ///< SQLite reported an error
    NotFound,              ///< no row where exactly one was required
    QueryBuilderError,     ///< a statement failed to build
    DeserializationError,  ///< a row failed to convert
    SerializationError,    ///< a parameter failed to convert
    RollbackErrorOnCommit, ///< commit failed, then its rollback failed too
    RollbackTransaction,
    AlreadyInTransaction,
    NotInTransaction,
    BrokenTransactionManager,
  };
  /// The class of an error that SQLite reported.
  enum class DatabaseErrorKind {
    UniqueViolation,
    ForeignKeyViolation,
    UnableToSendCommand,
    SerializationFailure,
    ReadOnlyTransaction,
    NotNullViolation,
    CheckViolation,
    ClosedConnection,
    Unknown,  ///< busy and locked arrive as this class
    RestrictViolation,
    ExclusionViolation,
  };

  [[nodiscard]] static QueryError database(DatabaseErrorKind kind, std::string message, int sqlite_code = 0);
  /// Classifies an error of the SQLite wrapper.
  [[nodiscard]] static QueryError from_sqlite(const sqlite::Error& error);
  [[nodiscard]] static QueryError not_found();
  [[nodiscard]] static QueryError builder(std::string message);
  [[nodiscard]] static QueryError deserialization(std::string message);
  [[nodiscard]] static QueryError serialization(std::string message);
  [[nodiscard]] static QueryError invalid_c_string();
  [[nodiscard]] static QueryError already_in_transaction();
  [[nodiscard]] static QueryError not_in_transaction();
  [[nodiscard]] static QueryError broken_transaction_manager();
  [[nodiscard]] static QueryError rollback_error_on_commit(QueryError rollback_error, QueryError commit_error);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] DatabaseErrorKind database_kind() const { return database_kind_; }
  /// SQLite's own message for DatabaseError, the detail text otherwise.
  [[nodiscard]] const std::string& message() const { return message_; }
  /// SQLite's primary result code for DatabaseError, else 0.
  [[nodiscard]] int sqlite_code() const { return sqlite_code_; }
  /// For RollbackErrorOnCommit: the rollback's and the commit's errors.
  [[nodiscard]] const QueryError* rollback_error() const { return rollback_error_.get(); }
  [[nodiscard]] const QueryError* commit_error() const { return commit_error_.get(); }

  /// A busy or locked database: SQLite's unclassified class with "locked" or
  /// "busy" (case-sensitive) in its message. Only these are retried.
  [[nodiscard]] bool is_busy() const;

  [[nodiscard]] std::string to_string() const override;
  [[nodiscard]] std::string debug_string(bool pretty = false) const override;

 private:
  QueryError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  DatabaseErrorKind database_kind_ = DatabaseErrorKind::Unknown;
  std::string message_;
  int sqlite_code_ = 0;
  std::shared_ptr<const QueryError> rollback_error_;
  std::shared_ptr<const QueryError> commit_error_;
};

template <class T>
using QueryResult = std::expected<T, QueryError>;

/// Boxes a query error into the store's Database error.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreError to_store_error(QueryError error);
/// Boxes a failure of the SQLite wrapper, as a query error, into the store's
/// Database error.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreError to_store_error(const sqlite::Error& error);

/// A query result as a store result: the value as is, an error boxed into
/// Database.
template <class T>
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<T> to_store_result(QueryResult<T>&& result) {
  if (!result.has_value()) return std::unexpected(to_store_error(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return ferrule::ferrobase::store_backend::StoreResult<T>(std::in_place, std::move(result).value());
  }
}

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_QUERY_ERROR_H
