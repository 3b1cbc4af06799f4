// message_statements.h - the statements on sent_messages,
// pending_inbound_messages and msg_secrets.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MESSAGE_STATEMENTS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MESSAGE_STATEMENTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

// [sent_messages] A write replaces the whole row; created_at restarts.
[[nodiscard]] shared::QueryResult<std::int64_t> replace_sent_message(shared::StoreConnection& conn,
                                                                     std::string_view chat_jid,
                                                                     std::string_view message_id,
                                                                     shared::Blob payload, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> read_sent_message(
    shared::StoreConnection& conn, std::string_view chat_jid, std::string_view message_id, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_sent_message(shared::StoreConnection& conn,
                                                                    std::string_view chat_jid,
                                                                    std::string_view message_id,
                                                                    std::int32_t device_id);
/// Read then delete; runs inside the caller's immediate transaction.
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> take_sent_message_rows(
    shared::StoreConnection& conn, std::string_view chat_jid, std::string_view message_id, std::int32_t device_id);
/// Deletes rows with created_at strictly below the cut-off.
[[nodiscard]] shared::QueryResult<std::uint32_t> delete_expired_sent_message_rows(shared::StoreConnection& conn,
                                                                                 std::int64_t cutoff,
                                                                                 std::int32_t device_id);

// [pending_inbound_messages]
[[nodiscard]] shared::QueryResult<std::int64_t> replace_pending_inbound(shared::StoreConnection& conn,
                                                                        std::string_view chat, std::string_view sender,
                                                                        std::string_view id, shared::Blob message,
                                                                        std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> read_pending_inbound(
    shared::StoreConnection& conn, std::string_view chat, std::string_view sender, std::string_view id,
    std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_pending_inbound_row(shared::StoreConnection& conn,
                                                                           std::string_view chat,
                                                                           std::string_view sender,
                                                                           std::string_view id, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::uint32_t> delete_expired_pending_inbound_rows(shared::StoreConnection& conn,
                                                                                    std::int64_t cutoff,
                                                                                    std::int32_t device_id);

// [msg_secrets]
inline constexpr std::size_t kMsgSecretChunk = 100;
/// Inserts or merges the entries in chunks of 100 (deadline: 0 wins, else
/// the later; message time: the larger). No transaction of its own.
[[nodiscard]] shared::QueryResult<void> upsert_msg_secrets(shared::StoreConnection& conn,
                                                           std::span<const ferrule::ferrobase::store_backend::MessageSecretEntry> entries,
                                                           std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::MessageSecret>> read_msg_secret(
    shared::StoreConnection& conn, std::string_view chat, std::string_view sender, std::string_view msg_id,
    std::int32_t device_id);
/// Deletes secrets whose deadline is set and not after the cut-off.
[[nodiscard]] shared::QueryResult<std::uint32_t> delete_expired_msg_secret_rows(shared::StoreConnection& conn,
                                                                               std::int64_t cutoff,
                                                                               std::int32_t device_id);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_MESSAGE_STATEMENTS_H
