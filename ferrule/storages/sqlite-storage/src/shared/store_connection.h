// store_connection.h - one pooled connection of the protocol store with its
// prepared-statement cache, its transaction manager and the helpers that run
// statements and load rows.
//
//   static constexpr Sql kRead{"SELECT ... LIMIT ?", Sql::kCached};
//   const SqlValue params[] = {address, device_id, std::int64_t{1}};
//   ORVO_TRY(row, conn.load_first<Bytes>(kRead, params, [](RowReader& r) { return r.blob(); }));
//
// Every value is bound; statement texts never carry outside text. A
// connection is used by one thread at a time.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_STORE_CONNECTION_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_STORE_CONNECTION_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/storages/sqlite-storage/sqlite/connection.h"
#include "ferrule/storages/sqlite-storage/src/shared/query_error.h"
#include "ferrule/storages/sqlite-storage/src/shared/statement_event.h"

namespace ferrule::storages::sqlite_storage::sqlite {
class Statement;
}

namespace ferrule::storages::sqlite_storage::shared {

using ferrule::ferrobase::store_backend::Bytes;
using Blob = std::span<const std::uint8_t>;

/// One bound value. Texts and blobs are borrowed for the call.
using SqlValue = std::variant<std::nullptr_t, std::int32_t, std::int64_t, std::string_view, Blob>;

/// A statement text and whether the connection may keep it prepared.
struct Sql {
  static constexpr bool kCached = true;
  static constexpr bool kFresh = false;
  std::string_view text;
  bool cacheable = kFresh;
};


/// Reads one row's columns in select-list order.
class RowReader {
 public:
  explicit RowReader(const sqlite::Statement& statement) : statement_(&statement) {}
  [[nodiscard]] QueryResult<std::string> text();
  [[nodiscard]] QueryResult<std::optional<std::string>> optional_text();
  [[nodiscard]] QueryResult<Bytes> blob();
  [[nodiscard]] QueryResult<std::optional<Bytes>> optional_blob();
  [[nodiscard]] QueryResult<std::int32_t> i32();
  [[nodiscard]] QueryResult<std::optional<std::int32_t>> optional_i32();
  [[nodiscard]] QueryResult<std::int64_t> i64();
  [[nodiscard]] QueryResult<std::optional<std::int64_t>> optional_i64();
  /// An integer column read as a flag: any value other than 0 is true.
  [[nodiscard]] QueryResult<bool> flag();
  /// An integer, or a text holding a decimal integer (SQLCipher answers
  /// some PRAGMAs, page_size among them, with text).
  [[nodiscard]] QueryResult<std::int64_t> integer_like();

 private:
  /// Checks that a column is left; false when it is NULL.
  [[nodiscard]] QueryResult<bool> next_present(bool optional);
  const sqlite::Statement* statement_;
  int column_ = 0;
};

/// Explicit-transaction modes.
enum class TransactionMode { Deferred, Immediate };

class StoreConnection {
 public:
  explicit StoreConnection(sqlite::Connection connection);
  StoreConnection(StoreConnection&&) noexcept;
  StoreConnection& operator=(StoreConnection&&) noexcept;
  ~StoreConnection();

  [[nodiscard]] sqlite::Connection& raw() { return connection_; }
  void set_instrumentation(Instrumentation hook) { instrumentation_ = std::move(hook); }

  /// Runs a statement to completion; returns the number of changed rows.
  [[nodiscard]] QueryResult<std::int64_t> execute(Sql sql, std::span<const SqlValue> params);
  /// Runs a parameterless text (PRAGMAs, VACUUM INTO) through the raw path;
  /// returns the number of changed rows.
  [[nodiscard]] QueryResult<std::int64_t> execute_raw_sql(std::string_view sql);

  /// Runs a query and hands each row to `on_row` until it returns false.
  [[nodiscard]] QueryResult<void> query(Sql sql, std::span<const SqlValue> params,
                                        const std::function<QueryResult<bool>(RowReader&)>& on_row);

  /// The first row decoded, or none; later rows are ignored.
  template <class Row, class Decode>
  [[nodiscard]] QueryResult<std::optional<Row>> load_first(Sql sql, std::span<const SqlValue> params,
                                                           Decode decode) {
    std::optional<Row> result;
    const auto keep_first = [&](RowReader& row) -> QueryResult<bool> {
      ORVO_TRY(value, decode(row));
      result.emplace(std::move(value));
      return false;
    };
    ORVO_TRY_VOID(query(sql, params, keep_first));
    return result;
  }

  /// Every row decoded, in SQLite's order; stops at the first row that fails.
  template <class Row, class Decode>
  [[nodiscard]] QueryResult<void> load_all(Sql sql, std::span<const SqlValue> params, Decode decode,
                                           std::vector<Row>& out) {
    return query(sql, params, [&](RowReader& row) -> QueryResult<bool> {
      ORVO_TRY(value, decode(row));
      out.push_back(std::move(value));
      return true;
    });
  }

  // Transactions. Depth none is std::nullopt; a broken manager refuses all.
  [[nodiscard]] QueryResult<void> begin_transaction(TransactionMode mode = TransactionMode::Deferred);
  [[nodiscard]] QueryResult<void> commit_transaction();
  [[nodiscard]] QueryResult<void> rollback_transaction();
  [[nodiscard]] std::optional<std::uint32_t> transaction_depth() const { return depth_; }
  [[nodiscard]] bool is_transaction_manager_broken() const { return broken_; }

  [[nodiscard]] std::size_t cached_statement_count() const { return cache_.size(); }

 private:
  struct Prepared;
  [[nodiscard]] QueryResult<void> run_transaction_command(std::string_view sql, StatementEvent::Kind kind);
  void notify(StatementEvent::Kind kind, std::string_view sql, std::span<const SqlValue> params,
              const QueryError* error);

  sqlite::Connection connection_;
  std::map<std::string, std::unique_ptr<sqlite::Statement>, std::less<>> cache_;
  /// Prepared transaction commands (kept apart from the statement cache).
  std::map<std::string, std::unique_ptr<sqlite::Statement>, std::less<>> commands_;
  std::optional<std::uint32_t> depth_;
  bool broken_ = false;
  bool inner_rollback_failed_ = false;
  Instrumentation instrumentation_;
};

/// Runs `work` inside one transaction on `conn`: commits when it succeeds,
/// rolls back and returns its error when it fails (the rollback's error
/// instead when the rollback fails for a reason other than a broken manager).
template <class Work>
[[nodiscard]] auto with_transaction(StoreConnection& conn, TransactionMode mode, Work&& work) -> decltype(work()) {
  ORVO_TRY_VOID(conn.begin_transaction(mode));
  auto result = work();
  if (!result) {
    auto rolled_back = conn.rollback_transaction();
    if (!rolled_back && rolled_back.error().kind() != QueryError::Kind::BrokenTransactionManager) {
      return std::unexpected(std::move(rolled_back).error());
    }
    return result;
  }
  ORVO_TRY_VOID(conn.commit_transaction());
  return result;
}

/// Calls `run(chunk)` on consecutive runs of at most `size` items, in order,
/// stopping at the first failure. An empty list runs nothing.
template <class T, class Run>
[[nodiscard]] QueryResult<void> for_each_chunk(std::span<const T> items, std::size_t size, Run&& run) {
  for (std::size_t at = 0; at < items.size(); at += size) {
    const auto chunk = items.subspan(at, std::min(size, items.size() - at));
    ORVO_TRY_VOID(run(chunk));
  }
  return {};
}

/// "?, ?, ?" with one placeholder per value.
[[nodiscard]] std::string placeholders(std::size_t count);
/// "(?, ?), (?, ?)" with `rows` groups of `columns` placeholders.
[[nodiscard]] std::string value_groups(std::size_t rows, std::size_t columns);

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_STORE_CONNECTION_H
