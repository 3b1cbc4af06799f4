// sqlite_error.h - the error of the SQLite wrapper.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_SQLITE_ERROR_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_SQLITE_ERROR_H

#include <expected>
#include <string>

namespace ferrule::storages::sqlite_storage::sqlite {

/// A failed SQLite call: the primary and extended result codes and SQLite's
/// own message ("file is not a database", "database is locked", ...).
struct Error {
  int code = 0;           ///< primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...)
  int extended_code = 0;  ///< extended result code, equal to `code` when SQLite gave none
  std::string message;

  [[nodiscard]] bool is_busy() const;     ///< SQLITE_BUSY or SQLITE_LOCKED
  [[nodiscard]] bool is_not_a_database() const;
  [[nodiscard]] bool is_constraint() const;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace ferrule::storages::sqlite_storage::sqlite

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_SQLITE_ERROR_H
