// statement.h - a prepared statement with typed binds and column reads.
//
//   ORVO_TRY(stmt, conn.prepare("SELECT name FROM chats WHERE id = ?1"));
//   ORVO_TRY_VOID(stmt.bind(1, chat_id));
//   ORVO_TRY(has_row, stmt.step());
//   if (has_row) name = stmt.column_text(0);
//
// Texts and blobs read from a column stay valid until the next step(),
// reset() or the statement's end; copy them to keep them.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_STATEMENT_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_STATEMENT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/storages/sqlite-storage/sqlite/sqlite_error.h"

struct sqlite3_stmt;

namespace ferrule::storages::sqlite_storage::sqlite {

/// The storage class of a column value.
enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Texts and blobs are copied by SQLite.
  [[nodiscard]] Result<void> bind(int index, std::int64_t value);
  [[nodiscard]] Result<void> bind(int index, int value) { return bind(index, std::int64_t{value}); }
  [[nodiscard]] Result<void> bind(int index, bool value) { return bind(index, std::int64_t{value}); }
  [[nodiscard]] Result<void> bind(int index, double value);
  [[nodiscard]] Result<void> bind(int index, std::string_view text);
  [[nodiscard]] Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  [[nodiscard]] Result<void> bind(int index, std::span<const std::byte> blob);
  [[nodiscard]] Result<void> bind(int index, std::nullopt_t);
  template <class T>
  [[nodiscard]] Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }

  /// Binds every argument in order, from parameter 1.
  template <class... Args>
  [[nodiscard]] Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  /// Advances to the next row: true when a row is ready, false when done.
  [[nodiscard]] Result<bool> step();
  /// Steps until done, for statements that return no rows.
  [[nodiscard]] Result<void> run();
  /// Makes the statement ready to run again; bindings are kept.
  void reset();
  void clear_bindings();

  [[nodiscard]] int column_count() const;
  [[nodiscard]] ColumnType column_type(int column) const;
  [[nodiscard]] bool column_is_null(int column) const { return column_type(column) == ColumnType::Null; }
  [[nodiscard]] std::int64_t column_int64(int column) const;
  [[nodiscard]] double column_double(int column) const;
  [[nodiscard]] std::string_view column_text(int column) const;
  [[nodiscard]] std::span<const std::byte> column_blob(int column) const;
  [[nodiscard]] std::string_view column_name(int column) const;

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  [[nodiscard]] Result<void> check_bind(int rc) const;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace ferrule::storages::sqlite_storage::sqlite

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SQLITE_STATEMENT_H
