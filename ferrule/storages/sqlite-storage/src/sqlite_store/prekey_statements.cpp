#include "ferrule/storages/sqlite-storage/src/sqlite_store/prekey_statements.h"

#include <string>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/statement_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::PreKeyEntry;

namespace {

std::int32_t bits(std::uint32_t id) { return static_cast<std::int32_t>(id); }

[[nodiscard]] QueryResult<PreKeyEntry> decode_entry(RowReader& r) {
  ORVO_TRY(id, r.i32());
  ORVO_TRY(record, r.blob());
  return PreKeyEntry{static_cast<std::uint32_t>(id), std::move(record)};
}

}  // namespace

QueryResult<std::int64_t> execute_insert_prekeys(StoreConnection& conn, std::uint32_t id, Blob record, bool uploaded,
                                                 std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "INSERT INTO `prekeys` (`id`, `key`, `uploaded`, `device_id`) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (`id`, `device_id`) DO UPDATE SET `key` = ?, `uploaded` = ?";
  const std::int32_t flag = uploaded ? 1 : 0;
  const SqlValue params[] = {bits(id), record, flag, device_id, record, flag};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::optional<Bytes>> read_prekey(StoreConnection& conn, std::uint32_t id, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `prekeys`.`key` FROM `prekeys` WHERE ((`prekeys`.`id` = ?) AND (`prekeys`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {bits(id), device_id, std::int64_t{1}};
  return conn.load_first<Bytes>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.blob(); });
}

QueryResult<std::uint32_t> read_max_prekey_id(StoreConnection& conn, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT max(`prekeys`.`id`) FROM `prekeys` WHERE (`prekeys`.`device_id` = ?) LIMIT ?";
  const SqlValue params[] = {device_id, std::int64_t{1}};
  // max() answers one row, NULL when the account has no pre-key.
  ORVO_TRY(row, conn.load_first<std::optional<std::int32_t>>(Sql{kSql, Sql::kCached}, params,
                                                             [](RowReader& r) { return r.optional_i32(); }));
  if (!row) return std::unexpected(shared::QueryError::not_found());
  return static_cast<std::uint32_t>(row->value_or(0));
}

QueryResult<std::vector<PreKeyEntry>> read_prekeys_batch(StoreConnection& conn, std::span<const std::uint32_t> ids,
                                                         std::int32_t device_id) {
  std::vector<PreKeyEntry> rows;
  rows.reserve(ids.size());
  ORVO_TRY_VOID(shared::for_each_chunk<std::uint32_t>(ids, kPreKeyChunk, [&](std::span<const std::uint32_t> chunk) {
    const std::string sql = "SELECT `prekeys`.`id`, `prekeys`.`key` FROM `prekeys` WHERE ((`prekeys`.`id` IN (" +
                            shared::placeholders(chunk.size()) + ")) AND (`prekeys`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 1);
    for (const std::uint32_t id : chunk) params.emplace_back(bits(id));
    params.emplace_back(device_id);
    return conn.load_all<PreKeyEntry>(Sql{sql, Sql::kFresh}, params, decode_entry, rows);
  }));
  return rows;
}

QueryResult<void> mark_prekeys_uploaded_rows(StoreConnection& conn, std::span<const std::uint32_t> ids,
                                             std::int32_t device_id) {
  return shared::for_each_chunk<std::uint32_t>(ids, kPreKeyChunk, [&](std::span<const std::uint32_t> chunk) -> QueryResult<void> {
    const std::string sql = "UPDATE `prekeys` SET `uploaded` = ? WHERE ((`prekeys`.`id` IN (" +
                            shared::placeholders(chunk.size()) + ")) AND (`prekeys`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 2);
    params.emplace_back(std::int32_t{1});
    for (const std::uint32_t id : chunk) params.emplace_back(bits(id));
    params.emplace_back(device_id);
    ORVO_TRY_VOID(conn.execute(Sql{sql, Sql::kFresh}, params));
    return {};
  });
}

QueryResult<std::int64_t> delete_prekey(StoreConnection& conn, std::uint32_t id, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `prekeys` WHERE ((`prekeys`.`id` = ?) AND (`prekeys`.`device_id` = ?))";
  const SqlValue params[] = {bits(id), device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<void> delete_prekeys_batch(StoreConnection& conn, std::span<const std::uint32_t> ids,
                                       std::int32_t device_id) {
  return shared::for_each_chunk<std::uint32_t>(ids, kPreKeyChunk, [&](std::span<const std::uint32_t> chunk) -> QueryResult<void> {
    const std::string sql = "DELETE FROM `prekeys` WHERE ((`prekeys`.`device_id` = ?) AND (`prekeys`.`id` IN (" +
                            shared::placeholders(chunk.size()) + ")))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 1);
    params.emplace_back(device_id);
    for (const std::uint32_t id : chunk) params.emplace_back(bits(id));
    ORVO_TRY_VOID(conn.execute(Sql{sql, Sql::kFresh}, params));
    return {};
  });
}

QueryResult<std::int64_t> upsert_signed_prekey(StoreConnection& conn, std::uint32_t id, Blob record,
                                               std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "INSERT INTO `signed_prekeys` (`id`, `record`, `device_id`) VALUES (?, ?, ?) "
      "ON CONFLICT (`id`, `device_id`) DO UPDATE SET `record` = ?";
  const SqlValue params[] = {bits(id), record, device_id, record};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::optional<Bytes>> read_signed_prekey(StoreConnection& conn, std::uint32_t id, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `signed_prekeys`.`record` FROM `signed_prekeys` WHERE ((`signed_prekeys`.`id` = ?) AND "
      "(`signed_prekeys`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {bits(id), device_id, std::int64_t{1}};
  return conn.load_first<Bytes>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.blob(); });
}

QueryResult<std::vector<PreKeyEntry>> read_signed_prekeys(StoreConnection& conn, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `signed_prekeys`.`id`, `signed_prekeys`.`record` FROM `signed_prekeys` WHERE "
      "(`signed_prekeys`.`device_id` = ?)";
  const SqlValue params[] = {device_id};
  std::vector<PreKeyEntry> rows;
  ORVO_TRY_VOID(conn.load_all<PreKeyEntry>(Sql{kSql, Sql::kCached}, params, decode_entry, rows));
  return rows;
}

QueryResult<std::int64_t> delete_signed_prekey(StoreConnection& conn, std::uint32_t id, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `signed_prekeys` WHERE ((`signed_prekeys`.`id` = ?) AND (`signed_prekeys`.`device_id` = ?))";
  const SqlValue params[] = {bits(id), device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
