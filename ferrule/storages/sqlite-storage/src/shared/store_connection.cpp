#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <utility>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferrobase/support/utf8.h"
#include "ferrule/storages/sqlite-storage/sqlite/statement.h"

namespace ferrule::storages::sqlite_storage::shared {

namespace {

constexpr std::string_view kSavepointPrefix = "orvo_savepoint_";

using ferrule::ferrobase::support::is_valid_utf8;

/// The statement text and the kind and size of every bound value, never the
/// value itself: a bound value may be a key, a record or a message.
[[nodiscard]] std::string diagnostic(std::string_view sql, std::span<const SqlValue> params) {
  std::string out(sql);
  out.append(" -- binds: [");
  bool first = true;
  for (const SqlValue& value : params) {
    if (!first) out.append(", ");
    first = false;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      out.append("NULL");
    } else if (std::holds_alternative<std::int32_t>(value) || std::holds_alternative<std::int64_t>(value)) {
      out.append("<integer>");
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      out.append("<text of " + std::to_string(text->size()) + " bytes>");
    } else {
      out.append("<blob of " + std::to_string(std::get<Blob>(value).size()) + " bytes>");
    }
  }
  out.append("]");
  return out;
}

[[nodiscard]] QueryResult<void> bind_all(sqlite::Statement& statement, std::span<const SqlValue> params) {
  int index = 0;
  for (const SqlValue& value : params) {
    ++index;
    sqlite::Result<void> bound;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      bound = statement.bind(index, std::nullopt);
    } else if (const auto* i = std::get_if<std::int32_t>(&value)) {
      bound = statement.bind(index, std::int64_t{*i});
    } else if (const auto* l = std::get_if<std::int64_t>(&value)) {
      bound = statement.bind(index, *l);
    } else if (const auto* t = std::get_if<std::string_view>(&value)) {
      if (t->find('\0') != std::string_view::npos) return std::unexpected(QueryError::invalid_c_string());
      bound = statement.bind(index, *t);
    } else {
      bound = statement.bind(index, std::as_bytes(std::get<Blob>(value)));
    }
    ORVO_TRY_VOID_MAP(std::move(bound), QueryError::from_sqlite);
  }
  return {};
}

[[nodiscard]] QueryError null_for_non_null() {
  return QueryError::deserialization("Unexpected null for non-null column");
}

[[nodiscard]] QueryError conversion_error(const sqlite::Statement& statement, int column, std::string_view reason) {
  return QueryError::deserialization("Error deserializing field '" + std::string(statement.column_name(column)) +
                                     "': " + std::string(reason));
}

}  // namespace

// [RowReader]

QueryResult<bool> RowReader::next_present(bool optional) {
  if (column_ >= statement_->column_count()) return std::unexpected(QueryError::deserialization("Unexpected end of row"));
  if (statement_->column_is_null(column_)) {
    if (!optional) return std::unexpected(null_for_non_null());
    ++column_;
    return false;
  }
  return true;
}

QueryResult<std::optional<std::string>> RowReader::optional_text() {
  ORVO_TRY(present, next_present(true));
  if (!present) return std::optional<std::string>{};
  const int column = column_++;
  const auto type = statement_->column_type(column);
  if (type != sqlite::ColumnType::Text && type != sqlite::ColumnType::Blob) {
    return std::unexpected(conversion_error(*statement_, column, "expected text"));
  }
  const std::string_view text = statement_->column_text(column);
  if (!is_valid_utf8(text)) return std::unexpected(conversion_error(*statement_, column, "invalid UTF-8"));
  return std::optional<std::string>(std::string(text));
}

QueryResult<std::string> RowReader::text() {
  ORVO_TRY(value, optional_text());
  if (!value) return std::unexpected(null_for_non_null());
  return std::move(*value);
}

QueryResult<std::optional<Bytes>> RowReader::optional_blob() {
  ORVO_TRY(present, next_present(true));
  if (!present) return std::optional<Bytes>{};
  const int column = column_++;
  const auto type = statement_->column_type(column);
  if (type != sqlite::ColumnType::Blob && type != sqlite::ColumnType::Text) {
    return std::unexpected(conversion_error(*statement_, column, "expected a blob"));
  }
  const auto bytes = statement_->column_blob(column);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return std::optional<Bytes>(Bytes(data, data + bytes.size()));
}

QueryResult<Bytes> RowReader::blob() {
  ORVO_TRY(value, optional_blob());
  if (!value) return std::unexpected(null_for_non_null());
  return std::move(*value);
}

QueryResult<std::optional<std::int64_t>> RowReader::optional_i64() {
  ORVO_TRY(present, next_present(true));
  if (!present) return std::optional<std::int64_t>{};
  const int column = column_++;
  if (statement_->column_type(column) != sqlite::ColumnType::Integer) {
    return std::unexpected(conversion_error(*statement_, column, "expected an integer"));
  }
  return std::optional<std::int64_t>(statement_->column_int64(column));
}

QueryResult<std::int64_t> RowReader::i64() {
  ORVO_TRY(value, optional_i64());
  if (!value) return std::unexpected(null_for_non_null());
  return *value;
}

QueryResult<std::optional<std::int32_t>> RowReader::optional_i32() {
  const int column = column_;
  ORVO_TRY(value, optional_i64());
  if (!value) return std::optional<std::int32_t>{};
  if (*value < INT32_MIN || *value > INT32_MAX) {
    return std::unexpected(conversion_error(*statement_, column, "integer out of 32-bit range"));
  }
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*value));
}

QueryResult<std::int32_t> RowReader::i32() {
  ORVO_TRY(value, optional_i32());
  if (!value) return std::unexpected(null_for_non_null());
  return *value;
}

QueryResult<bool> RowReader::flag() {
  ORVO_TRY(value, i32());
  return value != 0;
}

QueryResult<std::int64_t> RowReader::integer_like() {
  ORVO_TRY_VOID(next_present(false));
  const int column = column_;
  if (statement_->column_type(column) == sqlite::ColumnType::Integer) return i64();
  ++column_;
  const std::string_view text = statement_->column_text(column);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(conversion_error(*statement_, column, "expected an integer"));
  }
  return value;
}

// [StoreConnection]

StoreConnection::StoreConnection(sqlite::Connection connection) : connection_(std::move(connection)) {}
StoreConnection::StoreConnection(StoreConnection&&) noexcept = default;
StoreConnection& StoreConnection::operator=(StoreConnection&&) noexcept = default;

StoreConnection::~StoreConnection() {
  // Statements go before their connection.
  cache_.clear();
  commands_.clear();
}

void StoreConnection::notify(StatementEvent::Kind kind, std::string_view sql, std::span<const SqlValue> params,
                             const QueryError* error) {
  if (!instrumentation_) return;
  const std::string text = diagnostic(sql, params);
  instrumentation_(StatementEvent{kind, text, error});
}

QueryResult<void> StoreConnection::query(Sql sql, std::span<const SqlValue> params,
                                         const std::function<QueryResult<bool>(RowReader&)>& on_row) {
  notify(StatementEvent::Kind::StartQuery, sql.text, params, nullptr);
  const auto finish = [&](QueryResult<void> result) {
    notify(StatementEvent::Kind::FinishQuery, sql.text, params, result ? nullptr : &result.error());
    return result;
  };

  std::unique_ptr<sqlite::Statement> fresh;
  sqlite::Statement* statement = nullptr;
  if (sql.cacheable) {
    if (auto found = cache_.find(sql.text); found != cache_.end()) statement = found->second.get();
  }
  if (statement == nullptr) {
    auto prepared = connection_.prepare(sql.text);
    if (!prepared) return finish(std::unexpected(QueryError::from_sqlite(prepared.error())));
    auto owned = std::make_unique<sqlite::Statement>(std::move(*prepared));
    statement = owned.get();
    if (sql.cacheable) {
      cache_.emplace(std::string(sql.text), std::move(owned));
    } else {
      fresh = std::move(owned);
    }
  }
  // A cached statement is reset after every use, so it never keeps a read
  // transaction open between operations.
  struct ResetGuard {
    sqlite::Statement* statement;
    ~ResetGuard() {
      statement->reset();
      statement->clear_bindings();
    }
  } guard{statement};

  if (auto bound = bind_all(*statement, params); !bound) return finish(std::unexpected(std::move(bound).error()));
  for (;;) {
    auto row = statement->step();
    if (!row) return finish(std::unexpected(QueryError::from_sqlite(row.error())));
    if (!*row) return finish({});
    RowReader reader(*statement);
    auto more = on_row(reader);
    if (!more) return finish(std::unexpected(std::move(more).error()));
    if (!*more) return finish({});
  }
}

QueryResult<std::int64_t> StoreConnection::execute(Sql sql, std::span<const SqlValue> params) {
  ORVO_TRY_VOID(query(sql, params, [](RowReader&) -> QueryResult<bool> { return true; }));
  return connection_.changes();
}

QueryResult<std::int64_t> StoreConnection::execute_raw_sql(std::string_view sql) {
  return execute(Sql{sql, Sql::kFresh}, {});
}

QueryResult<void> StoreConnection::run_transaction_command(std::string_view sql, StatementEvent::Kind kind) {
  notify(kind, sql, {}, nullptr);
  // BEGIN, COMMIT, ROLLBACK and the savepoint commands run around almost
  // every operation: they are prepared once, not parsed on every use.
  auto found = commands_.find(sql);
  if (found == commands_.end()) {
    ORVO_TRY_MAP(prepared, connection_.prepare(sql), QueryError::from_sqlite);
    found = commands_.emplace(std::string(sql), std::make_unique<sqlite::Statement>(std::move(prepared))).first;
  }
  sqlite::Statement& command = *found->second;
  auto done = command.run();
  command.reset();
  ORVO_TRY_VOID_MAP(std::move(done), QueryError::from_sqlite);
  return {};
}

QueryResult<void> StoreConnection::begin_transaction(TransactionMode mode) {
  if (broken_) return std::unexpected(QueryError::broken_transaction_manager());
  if (!depth_) {
    const auto sql = mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN";
    ORVO_TRY_VOID(run_transaction_command(sql, StatementEvent::Kind::BeginTransaction));
    depth_ = 1;
    return {};
  }
  if (*depth_ == UINT32_MAX) return std::unexpected(QueryError::builder("Transaction depth is too large"));
  const std::string sql = "SAVEPOINT " + std::string(kSavepointPrefix) + std::to_string(*depth_);
  ORVO_TRY_VOID(run_transaction_command(sql, StatementEvent::Kind::BeginTransaction));
  *depth_ += 1;
  return {};
}

QueryResult<void> StoreConnection::rollback_transaction() {
  if (broken_) return std::unexpected(QueryError::broken_transaction_manager());
  if (!depth_) return std::unexpected(QueryError::not_in_transaction());
  if (*depth_ == 1) {
    inner_rollback_failed_ = false;
    // SQLite ends a transaction by itself after some failures; there is then
    // nothing left to roll back.
    if (!connection_.in_transaction()) {
      depth_.reset();
      return {};
    }
    auto done = run_transaction_command("ROLLBACK", StatementEvent::Kind::RollbackTransaction);
    if (!done) {
      broken_ = true;
      return done;
    }
    depth_.reset();
    return {};
  }
  const std::string name = std::string(kSavepointPrefix) + std::to_string(*depth_ - 1);
  auto done = run_transaction_command("ROLLBACK TO SAVEPOINT " + name, StatementEvent::Kind::RollbackTransaction);
  // ROLLBACK TO keeps the savepoint open; releasing it ends this level.
  if (done) done = run_transaction_command("RELEASE SAVEPOINT " + name, StatementEvent::Kind::RollbackTransaction);
  *depth_ -= 1;
  if (!done) inner_rollback_failed_ = true;
  return done;
}

QueryResult<void> StoreConnection::commit_transaction() {
  if (broken_) return std::unexpected(QueryError::broken_transaction_manager());
  if (!depth_) return std::unexpected(QueryError::not_in_transaction());
  if (*depth_ > 1) {
    if (inner_rollback_failed_) return std::unexpected(QueryError::builder("an inner transaction level failed to roll back"));
    const std::string sql = "RELEASE SAVEPOINT " + std::string(kSavepointPrefix) + std::to_string(*depth_ - 1);
    ORVO_TRY_VOID(run_transaction_command(sql, StatementEvent::Kind::CommitTransaction));
    *depth_ -= 1;
    return {};
  }
  if (inner_rollback_failed_) {
    // An inner level could not undo its work: the whole transaction goes.
    auto rolled_back = rollback_transaction();
    if (!rolled_back) return rolled_back;
    return std::unexpected(QueryError::builder("an inner transaction level failed to roll back"));
  }
  auto committed = run_transaction_command("COMMIT", StatementEvent::Kind::CommitTransaction);
  if (committed) {
    depth_.reset();
    return {};
  }
  auto rolled_back = rollback_transaction();
  if (rolled_back) return committed;
  broken_ = true;
  return std::unexpected(QueryError::rollback_error_on_commit(std::move(rolled_back).error(), std::move(committed).error()));
}

std::string placeholders(std::size_t count) {
  std::string out;
  out.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) out.append(i == 0 ? "?" : ", ?");
  return out;
}

std::string value_groups(std::size_t rows, std::size_t columns) {
  const std::string group = "(" + placeholders(columns) + ")";
  std::string out;
  out.reserve(rows * (group.size() + 2));
  for (std::size_t i = 0; i < rows; ++i) {
    if (i != 0) out.append(", ");
    out.append(group);
  }
  return out;
}

}  // namespace ferrule::storages::sqlite_storage::shared
