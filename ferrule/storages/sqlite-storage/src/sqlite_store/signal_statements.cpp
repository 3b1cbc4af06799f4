#include "ferrule/storages/sqlite-storage/src/sqlite_store/signal_statements.h"

#include <array>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/statement_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

namespace {

/// The texts of one table, built once.
struct TableTexts {
  std::string upsert;
  std::string read;
  std::string remove;
  std::string name;
  std::string payload;
};

TableTexts make_texts(std::string_view table, std::string_view payload) {
  const std::string t(table);
  const std::string p(payload);
  TableTexts texts;
  texts.name = t;
  texts.payload = p;
  texts.upsert = "INSERT INTO \"" + t + "\" (\"address\", \"" + p + "\", \"device_id\") VALUES (?, ?, ?) " +
                 "ON CONFLICT (\"address\", \"device_id\") DO UPDATE SET \"" + p + "\" = excluded.\"" + p + "\"";
  texts.read = "SELECT `" + t + "`.`" + p + "` FROM `" + t + "` WHERE ((`" + t + "`.`address` = ?) AND (`" + t +
               "`.`device_id` = ?)) LIMIT ?";
  texts.remove = "DELETE FROM `" + t + "` WHERE ((`" + t + "`.`address` = ?) AND (`" + t + "`.`device_id` = ?))";
  return texts;
}

const TableTexts& texts_of(SignalTable table) {
  static const std::array<TableTexts, 3> kTexts = {
      make_texts("identities", "key"),
      make_texts("sessions", "record"),
      make_texts("sender_keys", "record"),
  };
  return kTexts[static_cast<std::size_t>(table)];
}

/// The one flag an EXISTS query answers.
[[nodiscard]] QueryResult<bool> read_flag(StoreConnection& conn, Sql sql, std::span<const SqlValue> params) {
  ORVO_TRY(row, conn.load_first<bool>(sql, params, [](RowReader& r) { return r.flag(); }));
  if (!row) return std::unexpected(shared::QueryError::not_found());
  return *row;
}

/// Whether any address of `table` lies in one of two half-open ranges: the
/// user followed by "@", and the user followed by ":". Ranges compare bytes
/// exactly (SQLite's binary collation), so "ABC" never finds "abc@..." and
/// "%" or "_" in a user are plain characters; the key's index serves them.
std::string exists_by_user_sql(std::string_view table, std::string_view payload) {
  const std::string t(table);
  const std::string p(payload);
  const std::string address = "`" + t + "`.`address`";
  const std::string range = "((" + address + " >= ?) AND (" + address + " < ?))";
  return "SELECT EXISTS (SELECT " + address + ", `" + t + "`.`" + p + "`, `" + t + "`.`device_id` FROM `" + t +
         "` WHERE ((`" + t + "`.`device_id` = ?) AND (" + range + " OR " + range + ")))";
}

}  // namespace

UserPrefixRange user_prefix_range(std::string_view user, char separator) {
  UserPrefixRange range;
  range.first = std::string(user) + separator;
  range.past = std::string(user) + static_cast<char>(separator + 1);
  return range;
}

QueryResult<std::int64_t> execute_upsert(StoreConnection& conn, SignalTable table, std::string_view address,
                                         Blob payload, std::int32_t device_id) {
  const SqlValue params[] = {address, payload, device_id};
  return conn.execute(Sql{texts_of(table).upsert, Sql::kCached}, params);
}

QueryResult<std::int64_t> execute_upsert_identity(StoreConnection& conn, std::string_view address, Blob key,
                                                  std::int32_t device_id) {
  return execute_upsert(conn, SignalTable::Identities, address, key, device_id);
}
QueryResult<std::int64_t> execute_upsert_session(StoreConnection& conn, std::string_view address, Blob record,
                                                 std::int32_t device_id) {
  return execute_upsert(conn, SignalTable::Sessions, address, record, device_id);
}
QueryResult<std::int64_t> execute_upsert_sender_key(StoreConnection& conn, std::string_view address, Blob record,
                                                    std::int32_t device_id) {
  return execute_upsert(conn, SignalTable::SenderKeys, address, record, device_id);
}

QueryResult<std::optional<Bytes>> read_payload(StoreConnection& conn, SignalTable table, std::string_view address,
                                               std::int32_t device_id) {
  const SqlValue params[] = {address, device_id, std::int64_t{1}};
  return conn.load_first<Bytes>(Sql{texts_of(table).read, Sql::kCached}, params, [](RowReader& r) { return r.blob(); });
}

QueryResult<std::int64_t> delete_one(StoreConnection& conn, SignalTable table, std::string_view address,
                                     std::int32_t device_id) {
  const SqlValue params[] = {address, device_id};
  return conn.execute(Sql{texts_of(table).remove, Sql::kCached}, params);
}

QueryResult<void> delete_many(StoreConnection& conn, SignalTable table, std::span<const std::string> addresses,
                              std::int32_t device_id) {
  const TableTexts& texts = texts_of(table);
  return shared::for_each_chunk<std::string>(addresses, kSignalChunk, [&](std::span<const std::string> chunk) -> QueryResult<void> {
    const std::string sql = "DELETE FROM `" + texts.name + "` WHERE ((`" + texts.name + "`.`device_id` = ?) AND (`" +
                            texts.name + "`.`address` IN (" + shared::placeholders(chunk.size()) + ")))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 1);
    params.emplace_back(device_id);
    for (const std::string& address : chunk) params.emplace_back(std::string_view(address));
    ORVO_TRY_VOID(conn.execute(Sql{sql, Sql::kFresh}, params));
    return {};
  });
}

QueryResult<std::vector<ferrule::ferrobase::store_backend::SignalRecordEntry>> read_sessions_batch(StoreConnection& conn,
                                                                                 std::span<const std::string> addresses,
                                                                                 std::int32_t device_id) {
  std::vector<ferrule::ferrobase::store_backend::SignalRecordEntry> rows;
  rows.reserve(addresses.size());
  ORVO_TRY_VOID(shared::for_each_chunk<std::string>(addresses, kSignalChunk, [&](std::span<const std::string> chunk) {
    const std::string sql =
        "SELECT `sessions`.`address`, `sessions`.`record` FROM `sessions` WHERE ((`sessions`.`address` IN (" +
        shared::placeholders(chunk.size()) + ")) AND (`sessions`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 1);
    for (const std::string& address : chunk) params.emplace_back(std::string_view(address));
    params.emplace_back(device_id);
    return conn.load_all<ferrule::ferrobase::store_backend::SignalRecordEntry>(
        Sql{sql, Sql::kFresh}, params,
        [](RowReader& r) -> QueryResult<ferrule::ferrobase::store_backend::SignalRecordEntry> {
          ORVO_TRY(address, r.text());
          ORVO_TRY(record, r.blob());
          return ferrule::ferrobase::store_backend::SignalRecordEntry{std::move(address), std::move(record)};
        },
        rows);
  }));
  return rows;
}

QueryResult<bool> session_exists(StoreConnection& conn, std::string_view address, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT EXISTS (SELECT `sessions`.`address`, `sessions`.`record`, `sessions`.`device_id` FROM `sessions` "
      "WHERE ((`sessions`.`address` = ?) AND (`sessions`.`device_id` = ?)))";
  const SqlValue params[] = {address, device_id};
  return read_flag(conn, Sql{kSql, Sql::kCached}, params);
}

QueryResult<bool> user_has_sessions_or_identities(StoreConnection& conn, std::string_view user,
                                                  std::int32_t device_id) {
  static const std::string kSessions = exists_by_user_sql("sessions", "record");
  static const std::string kIdentities = exists_by_user_sql("identities", "key");
  // Device 0 of the user is "user@...", every other device "user:N@...".
  const UserPrefixRange at = user_prefix_range(user, '@');
  const UserPrefixRange colon = user_prefix_range(user, ':');
  const SqlValue params[] = {device_id, std::string_view(at.first), std::string_view(at.past),
                             std::string_view(colon.first), std::string_view(colon.past)};
  auto sessions = read_flag(conn, Sql{kSessions, Sql::kCached}, params);
  if (!sessions || *sessions) return sessions;
  return read_flag(conn, Sql{kIdentities, Sql::kCached}, params);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
