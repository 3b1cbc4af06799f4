#include "ferrule/storages/sqlite-storage/src/sqlite_store/record_statements.h"

#include <algorithm>
#include <unordered_map>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/statement_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::LidPnMappingEntry;
using ferrule::ferrobase::store_backend::TcTokenEntry;

namespace {

SqlValue optional_value(const std::optional<std::int64_t>& value) {
  if (value) return *value;
  return nullptr;
}

[[nodiscard]] QueryResult<LidPnMappingEntry> decode_mapping(RowReader& r) {
  ORVO_TRY(lid, r.text());
  ORVO_TRY(pn, r.text());
  ORVO_TRY(created, r.i64());
  ORVO_TRY(source, r.text());
  ORVO_TRY(updated, r.i64());
  return LidPnMappingEntry{std::move(lid), std::move(pn), created, std::move(source), updated};
}

[[nodiscard]] QueryResult<TcTokenEntry> decode_token(RowReader& r) {
  ORVO_TRY(token, r.blob());
  ORVO_TRY(token_timestamp, r.i64());
  ORVO_TRY(sender_timestamp, r.optional_i64());
  return TcTokenEntry{std::move(token), token_timestamp, sender_timestamp};
}

}  // namespace

// [base_keys]

QueryResult<std::int64_t> upsert_base_key(StoreConnection& conn, std::string_view address, std::string_view message_id,
                                          Blob base_key, std::int32_t device_id, std::int64_t created_at) {
  static constexpr std::string_view kSql =
      "INSERT INTO `base_keys` (`address`, `message_id`, `base_key`, `device_id`, `created_at`) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (`address`, `message_id`, `device_id`) DO UPDATE SET `base_key` = ?";
  const SqlValue params[] = {address, message_id, base_key, device_id, created_at, base_key};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::optional<Bytes>> read_base_key(StoreConnection& conn, std::string_view address,
                                                std::string_view message_id, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `base_keys`.`base_key` FROM `base_keys` WHERE (((`base_keys`.`address` = ?) AND "
      "(`base_keys`.`message_id` = ?)) AND (`base_keys`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {address, message_id, device_id, std::int64_t{1}};
  return conn.load_first<Bytes>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.blob(); });
}

QueryResult<bool> has_same_base_key(StoreConnection& conn, std::string_view address, std::string_view message_id,
                                    Blob base_key, std::int32_t device_id) {
  ORVO_TRY(stored, read_base_key(conn, address, message_id, device_id));
  return stored.has_value() && std::ranges::equal(*stored, base_key);
}

QueryResult<std::int64_t> delete_base_key_row(StoreConnection& conn, std::string_view address,
                                              std::string_view message_id, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `base_keys` WHERE (((`base_keys`.`address` = ?) AND (`base_keys`.`message_id` = ?)) AND "
      "(`base_keys`.`device_id` = ?))";
  const SqlValue params[] = {address, message_id, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::uint32_t> delete_expired_base_key_rows(StoreConnection& conn, std::int64_t cutoff,
                                                        std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `base_keys` WHERE ((`base_keys`.`created_at` < ?) AND (`base_keys`.`device_id` = ?))";
  const SqlValue params[] = {cutoff, device_id};
  return detail::count_of(conn.execute(Sql{kSql, Sql::kCached}, params));
}

// [lid_pn_mapping]

QueryResult<std::optional<LidPnMappingEntry>> read_lid_mapping_by_lid(StoreConnection& conn, std::string_view lid,
                                                                      std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `lid_pn_mapping`.`lid`, `lid_pn_mapping`.`phone_number`, `lid_pn_mapping`.`created_at`, "
      "`lid_pn_mapping`.`learning_source`, `lid_pn_mapping`.`updated_at` FROM `lid_pn_mapping`"
      " WHERE ((`lid_pn_mapping`.`lid` = ?) AND (`lid_pn_mapping`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {lid, device_id, std::int64_t{1}};
  return conn.load_first<LidPnMappingEntry>(Sql{kSql, Sql::kCached}, params, decode_mapping);
}

QueryResult<std::optional<LidPnMappingEntry>> read_lid_mapping_by_pn(StoreConnection& conn,
                                                                     std::string_view phone_number,
                                                                     std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `lid_pn_mapping`.`lid`, `lid_pn_mapping`.`phone_number`, `lid_pn_mapping`.`created_at`, "
      "`lid_pn_mapping`.`learning_source`, `lid_pn_mapping`.`updated_at` FROM `lid_pn_mapping`"
      " WHERE ((`lid_pn_mapping`.`phone_number` = ?) AND (`lid_pn_mapping`.`device_id` = ?))"
      " ORDER BY `lid_pn_mapping`.`updated_at` DESC LIMIT ?";
  const SqlValue params[] = {phone_number, device_id, std::int64_t{1}};
  return conn.load_first<LidPnMappingEntry>(Sql{kSql, Sql::kCached}, params, decode_mapping);
}

QueryResult<std::vector<LidPnMappingEntry>> read_all_lid_mappings(StoreConnection& conn, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `lid_pn_mapping`.`lid`, `lid_pn_mapping`.`phone_number`, `lid_pn_mapping`.`created_at`, "
      "`lid_pn_mapping`.`learning_source`, `lid_pn_mapping`.`updated_at` FROM `lid_pn_mapping`"
      " WHERE (`lid_pn_mapping`.`device_id` = ?)";
  const SqlValue params[] = {device_id};
  std::vector<LidPnMappingEntry> rows;
  ORVO_TRY_VOID(conn.load_all<LidPnMappingEntry>(Sql{kSql, Sql::kCached}, params, decode_mapping, rows));
  return rows;
}

QueryResult<std::int64_t> upsert_lid_mapping(StoreConnection& conn, const LidPnMappingEntry& entry,
                                             std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "INSERT INTO `lid_pn_mapping` (`lid`, `phone_number`, `created_at`, `learning_source`, `updated_at`, "
      "`device_id`) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (`lid`, `device_id`) DO UPDATE SET `phone_number` = ?, "
      "`learning_source` = ?, `updated_at` = ?";
  const SqlValue params[] = {std::string_view(entry.lid), std::string_view(entry.phone_number), entry.created_at,
                             std::string_view(entry.learning_source), entry.updated_at, device_id,
                             std::string_view(entry.phone_number), std::string_view(entry.learning_source),
                             entry.updated_at};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

// [tc_tokens]

QueryResult<std::optional<TcTokenEntry>> read_tc_token(StoreConnection& conn, std::string_view jid,
                                                       std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `tc_tokens`.`token`, `tc_tokens`.`token_timestamp`, `tc_tokens`.`sender_timestamp` FROM `tc_tokens` "
      "WHERE ((`tc_tokens`.`jid` = ?) AND (`tc_tokens`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {jid, device_id, std::int64_t{1}};
  return conn.load_first<TcTokenEntry>(Sql{kSql, Sql::kCached}, params, decode_token);
}

QueryResult<std::vector<std::optional<TcTokenEntry>>> read_tc_tokens(StoreConnection& conn,
                                                                     std::span<const std::string> jids,
                                                                     std::int32_t device_id) {
  std::unordered_map<std::string, TcTokenEntry> found;
  found.reserve(jids.size());
  ORVO_TRY_VOID(shared::for_each_chunk<std::string>(jids, kTcTokenChunk, [&](std::span<const std::string> chunk) {
    const std::string sql =
        "SELECT `tc_tokens`.`jid`, `tc_tokens`.`token`, `tc_tokens`.`token_timestamp`, `tc_tokens`.`sender_timestamp` "
        "FROM `tc_tokens` WHERE ((`tc_tokens`.`jid` IN (" + shared::placeholders(chunk.size()) +
        ")) AND (`tc_tokens`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 1);
    for (const std::string& jid : chunk) params.emplace_back(std::string_view(jid));
    params.emplace_back(device_id);
    return conn.query(Sql{sql, Sql::kFresh}, params, [&](RowReader& r) -> QueryResult<bool> {
      ORVO_TRY(jid, r.text());
      ORVO_TRY(entry, decode_token(r));
      found.insert_or_assign(std::move(jid), std::move(entry));
      return true;
    });
  }));
  std::vector<std::optional<TcTokenEntry>> result;
  result.reserve(jids.size());
  for (const std::string& jid : jids) {
    const auto it = found.find(jid);
    result.push_back(it == found.end() ? std::nullopt : std::optional<TcTokenEntry>(it->second));
  }
  return result;
}

QueryResult<std::int64_t> upsert_tc_token(StoreConnection& conn, std::string_view jid, const TcTokenEntry& entry,
                                          std::int32_t device_id, std::int64_t now) {
  static constexpr std::string_view kSql =
      "INSERT INTO `tc_tokens` (`jid`, `token`, `token_timestamp`, `sender_timestamp`, `device_id`, `updated_at`) "
      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (`jid`, `device_id`) DO UPDATE SET `token` = ?, `token_timestamp` = ?, "
      "`sender_timestamp` = ?, `updated_at` = ?";
  const Blob token(entry.token);
  const SqlValue params[] = {jid, token, entry.token_timestamp, optional_value(entry.sender_timestamp), device_id, now,
                             token, entry.token_timestamp, optional_value(entry.sender_timestamp), now};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::int64_t> delete_tc_token_row(StoreConnection& conn, std::string_view jid, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `tc_tokens` WHERE ((`tc_tokens`.`jid` = ?) AND (`tc_tokens`.`device_id` = ?))";
  const SqlValue params[] = {jid, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::vector<std::string>> read_all_tc_token_jids(StoreConnection& conn, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `tc_tokens`.`jid` FROM `tc_tokens` WHERE (`tc_tokens`.`device_id` = ?)";
  const SqlValue params[] = {device_id};
  std::vector<std::string> jids;
  ORVO_TRY_VOID(conn.load_all<std::string>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.text(); }, jids));
  return jids;
}

QueryResult<std::uint32_t> delete_expired_tc_token_rows(StoreConnection& conn, std::int64_t token_cutoff,
                                                        std::int64_t sender_cutoff, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `tc_tokens` WHERE ((((`tc_tokens`.`token` = ?) OR (`tc_tokens`.`token_timestamp` < ?)) AND "
      "((`tc_tokens`.`sender_timestamp` IS NULL) OR (`tc_tokens`.`sender_timestamp` < ?))) AND "
      "(`tc_tokens`.`device_id` = ?))";
  const SqlValue params[] = {Blob{}, token_cutoff, sender_cutoff, device_id};
  return detail::count_of(conn.execute(Sql{kSql, Sql::kCached}, params));
}

QueryResult<std::int64_t> upsert_tc_token_sender_timestamp(StoreConnection& conn, std::string_view jid,
                                                           std::int64_t sender_timestamp, std::int32_t device_id,
                                                           std::int64_t now) {
  static constexpr std::string_view kSql =
      "INSERT INTO `tc_tokens` (`jid`, `token`, `token_timestamp`, `sender_timestamp`, `device_id`, `updated_at`) "
      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (`jid`, `device_id`) DO UPDATE SET `sender_timestamp` = "
      "MAX(COALESCE(`sender_timestamp`, ?), ?), `updated_at` = ?";
  const SqlValue params[] = {jid, Blob{}, sender_timestamp, sender_timestamp, device_id, now,
                             sender_timestamp, sender_timestamp, now};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<bool> store_received_tc_token_rows(StoreConnection& conn, std::string_view jid, Blob token,
                                               std::int64_t token_timestamp, std::int32_t device_id,
                                               std::int64_t now) {
  static constexpr std::string_view kRead =
      "SELECT `tc_tokens`.`token`, `tc_tokens`.`token_timestamp` FROM `tc_tokens` WHERE ((`tc_tokens`.`jid` = ?) AND "
      "(`tc_tokens`.`device_id` = ?)) LIMIT ?";
  // sender_timestamp is not written: a new row gets NULL, an existing row
  // keeps the time of the account's own last sent token.
  static constexpr std::string_view kWrite =
      "INSERT INTO `tc_tokens` (`jid`, `token`, `token_timestamp`, `device_id`, `updated_at`) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT (`jid`, `device_id`) DO UPDATE SET `token` = ?, `token_timestamp` = ?, "
      "`updated_at` = ?";
  const SqlValue read_params[] = {jid, device_id, std::int64_t{1}};
  using StoredToken = std::pair<Bytes, std::int64_t>;
  ORVO_TRY(stored, conn.load_first<StoredToken>(Sql{kRead, Sql::kCached}, read_params,
                                                [](RowReader& r) -> QueryResult<StoredToken> {
                                                  ORVO_TRY(bytes, r.blob());
                                                  ORVO_TRY(time, r.i64());
                                                  return StoredToken{std::move(bytes), time};
                                                }));
  // An older token never replaces a newer one (a sender-only row has none).
  if (stored && !stored->first.empty() && token_timestamp < stored->second) return false;
  const SqlValue write_params[] = {jid, token, token_timestamp, device_id, now, token, token_timestamp, now};
  ORVO_TRY_VOID(conn.execute(Sql{kWrite, Sql::kCached}, write_params));
  return true;
}

std::int64_t tc_token_cutoff(std::int64_t now, std::int64_t duration, std::int64_t buckets) {
  duration = std::clamp<std::int64_t>(duration, 1, 15'552'000);
  buckets = std::max<std::int64_t>(buckets, 1);
  return (now / duration - buckets + 1) * duration;
}

// [group_metadata]

QueryResult<std::optional<Bytes>> read_group_metadata(StoreConnection& conn, std::string_view group_jid,
                                                      std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `group_metadata`.`info` FROM `group_metadata` WHERE ((`group_metadata`.`group_jid` = ?) AND "
      "(`group_metadata`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {group_jid, device_id, std::int64_t{1}};
  return conn.load_first<Bytes>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.blob(); });
}

QueryResult<std::int64_t> upsert_group_metadata(StoreConnection& conn, std::string_view group_jid, Blob info,
                                                std::int32_t device_id, std::int64_t now) {
  static constexpr std::string_view kSql =
      "INSERT INTO `group_metadata` (`group_jid`, `info`, `device_id`, `updated_at`) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (`group_jid`, `device_id`) DO UPDATE SET `info` = ?, `updated_at` = ?";
  const SqlValue params[] = {group_jid, info, device_id, now, info, now};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::int64_t> delete_group_metadata_row(StoreConnection& conn, std::string_view group_jid,
                                                    std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `group_metadata` WHERE ((`group_metadata`.`group_jid` = ?) AND (`group_metadata`.`device_id` = ?))";
  const SqlValue params[] = {group_jid, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
