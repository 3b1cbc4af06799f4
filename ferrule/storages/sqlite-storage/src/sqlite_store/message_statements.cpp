#include "ferrule/storages/sqlite-storage/src/sqlite_store/message_statements.h"

#include <string>
#include <vector>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/statement_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::MessageSecret;
using ferrule::ferrobase::store_backend::MessageSecretEntry;

namespace {

constexpr std::string_view kSentKey =
    " WHERE (((`sent_messages`.`chat_jid` = ?) AND (`sent_messages`.`message_id` = ?)) AND "
    "(`sent_messages`.`device_id` = ?))";
constexpr std::string_view kPendingKey =
    " WHERE ((((`pending_inbound_messages`.`chat` = ?) AND (`pending_inbound_messages`.`sender` = ?)) AND "
    "(`pending_inbound_messages`.`id` = ?)) AND (`pending_inbound_messages`.`device_id` = ?))";

}  // namespace

QueryResult<std::int64_t> replace_sent_message(StoreConnection& conn, std::string_view chat_jid,
                                               std::string_view message_id, Blob payload, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "REPLACE INTO `sent_messages` (`chat_jid`, `message_id`, `payload`, `device_id`) VALUES (?, ?, ?, ?)";
  const SqlValue params[] = {chat_jid, message_id, payload, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::optional<Bytes>> read_sent_message(StoreConnection& conn, std::string_view chat_jid,
                                                    std::string_view message_id, std::int32_t device_id) {
  static const std::string kSql =
      "SELECT `sent_messages`.`payload` FROM `sent_messages`" + std::string(kSentKey) + " LIMIT ?";
  const SqlValue params[] = {chat_jid, message_id, device_id, std::int64_t{1}};
  return conn.load_first<Bytes>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.blob(); });
}

QueryResult<std::int64_t> delete_sent_message(StoreConnection& conn, std::string_view chat_jid,
                                              std::string_view message_id, std::int32_t device_id) {
  static const std::string kSql = "DELETE FROM `sent_messages`" + std::string(kSentKey);
  const SqlValue params[] = {chat_jid, message_id, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::optional<Bytes>> take_sent_message_rows(StoreConnection& conn, std::string_view chat_jid,
                                                         std::string_view message_id, std::int32_t device_id) {
  ORVO_TRY(payload, read_sent_message(conn, chat_jid, message_id, device_id));
  if (payload) ORVO_TRY_VOID(delete_sent_message(conn, chat_jid, message_id, device_id));
  return payload;
}

QueryResult<std::uint32_t> delete_expired_sent_message_rows(StoreConnection& conn, std::int64_t cutoff,
                                                            std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `sent_messages` WHERE ((`sent_messages`.`created_at` < ?) AND (`sent_messages`.`device_id` = ?))";
  const SqlValue params[] = {cutoff, device_id};
  return detail::count_of(conn.execute(Sql{kSql, Sql::kCached}, params));
}

QueryResult<std::int64_t> replace_pending_inbound(StoreConnection& conn, std::string_view chat, std::string_view sender,
                                                  std::string_view id, Blob message, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "REPLACE INTO `pending_inbound_messages` (`chat`, `sender`, `id`, `message`, `device_id`) VALUES (?, ?, ?, ?, ?)";
  const SqlValue params[] = {chat, sender, id, message, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::optional<Bytes>> read_pending_inbound(StoreConnection& conn, std::string_view chat,
                                                       std::string_view sender, std::string_view id,
                                                       std::int32_t device_id) {
  static const std::string kSql =
      "SELECT `pending_inbound_messages`.`message` FROM `pending_inbound_messages`" + std::string(kPendingKey) +
      " LIMIT ?";
  const SqlValue params[] = {chat, sender, id, device_id, std::int64_t{1}};
  return conn.load_first<Bytes>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) { return r.blob(); });
}

QueryResult<std::int64_t> delete_pending_inbound_row(StoreConnection& conn, std::string_view chat,
                                                     std::string_view sender, std::string_view id,
                                                     std::int32_t device_id) {
  static const std::string kSql = "DELETE FROM `pending_inbound_messages`" + std::string(kPendingKey);
  const SqlValue params[] = {chat, sender, id, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::uint32_t> delete_expired_pending_inbound_rows(StoreConnection& conn, std::int64_t cutoff,
                                                               std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `pending_inbound_messages` WHERE ((`pending_inbound_messages`.`inserted_at` < ?) AND "
      "(`pending_inbound_messages`.`device_id` = ?))";
  const SqlValue params[] = {cutoff, device_id};
  return detail::count_of(conn.execute(Sql{kSql, Sql::kCached}, params));
}

QueryResult<void> upsert_msg_secrets(StoreConnection& conn, std::span<const MessageSecretEntry> entries,
                                     std::int32_t device_id) {
  return shared::for_each_chunk<MessageSecretEntry>(entries, kMsgSecretChunk, [&](std::span<const MessageSecretEntry> chunk) -> QueryResult<void> {
    const std::string sql =
        "INSERT INTO `msg_secrets` (`chat`, `sender`, `msg_id`, `secret`, `device_id`, `expires_at`, `message_ts`) "
        "VALUES " + shared::value_groups(chunk.size(), 7) +
        " ON CONFLICT (`chat`, `sender`, `msg_id`, `device_id`) DO UPDATE SET `secret` = excluded.`secret`, "
        "`expires_at` = CASE WHEN msg_secrets.expires_at = 0 OR excluded.expires_at = 0 THEN 0 ELSE "
        "MAX(msg_secrets.expires_at, excluded.expires_at) END, `message_ts` = MAX(msg_secrets.message_ts, "
        "excluded.message_ts)";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() * 7);
    for (const MessageSecretEntry& entry : chunk) {
      params.emplace_back(std::string_view(entry.chat));
      params.emplace_back(std::string_view(entry.sender));
      params.emplace_back(std::string_view(entry.msg_id));
      params.emplace_back(Blob(entry.secret));
      params.emplace_back(device_id);
      params.emplace_back(entry.expires_at);
      params.emplace_back(entry.message_ts);
    }
    ORVO_TRY_VOID(conn.execute(Sql{sql, Sql::kFresh}, params));
    return {};
  });
}

QueryResult<std::optional<MessageSecret>> read_msg_secret(StoreConnection& conn, std::string_view chat,
                                                          std::string_view sender, std::string_view msg_id,
                                                          std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `msg_secrets`.`secret`, `msg_secrets`.`message_ts` FROM `msg_secrets` WHERE "
      "((((`msg_secrets`.`chat` = ?) AND (`msg_secrets`.`sender` = ?)) AND (`msg_secrets`.`msg_id` = ?)) AND "
      "(`msg_secrets`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {chat, sender, msg_id, device_id, std::int64_t{1}};
  return conn.load_first<MessageSecret>(Sql{kSql, Sql::kCached}, params, [](RowReader& r) -> QueryResult<MessageSecret> {
    ORVO_TRY(secret, r.blob());
    ORVO_TRY(ts, r.i64());
    return MessageSecret{std::move(secret), ts};
  });
}

QueryResult<std::uint32_t> delete_expired_msg_secret_rows(StoreConnection& conn, std::int64_t cutoff,
                                                          std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `msg_secrets` WHERE (((`msg_secrets`.`expires_at` != ?) AND (`msg_secrets`.`expires_at` <= ?)) AND "
      "(`msg_secrets`.`device_id` = ?))";
  const SqlValue params[] = {std::int64_t{0}, cutoff, device_id};
  return detail::count_of(conn.execute(Sql{kSql, Sql::kCached}, params));
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
