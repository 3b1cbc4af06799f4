// The message operations of the store: sent messages kept for retry
// receipts and inbound messages buffered until their commit is durable.
//
// A received message is acknowledged to the server once its buffered row
// is stored, and the server then never sends it again: the stores of the
// buffer (single and batch) commit with the WAL synced (with_durable_commit)
// so that the row outlives a power loss, not only a crash of the process.
// The deletes and sweeps of the buffer, and the sent-message cache, keep
// the connection's cheaper level: losing one of them to a power loss brings
// back a row that is processed again (the row's key makes that idempotent)
// or a payload kept a little longer, never a lost message.
#include "ferrule/storages/sqlite-storage/src/shared/durable_commit.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/operation_support.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/message_statements.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::PendingInboundEntry;
using ferrule::ferrobase::store_backend::PendingInboundKey;

// [SENT MESSAGES]

StoreTask<void> SqliteStore::store_sent_message(std::string chat_jid, std::string message_id, Bytes payload) {
  const auto device_id = device_id_;
  auto chat = share(std::move(chat_jid));
  auto id = share(std::move(message_id));
  auto shared_payload = share(std::move(payload));
  auto running = run_named_write<void>(
      "store_sent_message", every_attempt<void>([chat, id, shared_payload, device_id](StoreConnection& conn) {
        return discard_count(replace_sent_message(conn, *chat, *id, *shared_payload, device_id));
      }));
  co_return co_await std::move(running);
}

StoreTask<std::optional<Bytes>> SqliteStore::get_sent_message(std::string chat_jid, std::string message_id) {
  const auto device_id = device_id_;
  auto running = run_named_read<std::optional<Bytes>>(
      "get_sent_message", every_attempt<std::optional<Bytes>>([chat_jid = std::move(chat_jid),
                                                               message_id = std::move(message_id),
                                                               device_id](StoreConnection& conn) {
        return read_sent_message(conn, chat_jid, message_id, device_id);
      }));
  co_return co_await std::move(running);
}

StoreTask<std::optional<Bytes>> SqliteStore::take_sent_message(std::string chat_jid, std::string message_id) {
  const auto device_id = device_id_;
  auto running = run_named_write<std::optional<Bytes>>(
      "take_sent_message", every_attempt<std::optional<Bytes>>([chat_jid = std::move(chat_jid),
                                                                message_id = std::move(message_id),
                                                                device_id](StoreConnection& conn) {
        return shared::with_transaction(conn, TransactionMode::Immediate,
                                        [&]() { return take_sent_message_rows(conn, chat_jid, message_id, device_id); });
      }));
  co_return co_await std::move(running);
}

StoreTask<std::uint32_t> SqliteStore::delete_expired_sent_messages(std::int64_t cutoff) {
  const auto device_id = device_id_;
  auto running = run_named_write<std::uint32_t>(
      "delete_expired_sent_messages", every_attempt<std::uint32_t>([cutoff, device_id](StoreConnection& conn) {
        return delete_expired_sent_message_rows(conn, cutoff, device_id);
      }));
  co_return co_await std::move(running);
}

// [PENDING INBOUND MESSAGES]

StoreTask<void> SqliteStore::store_pending_inbound(std::string chat, std::string sender, std::string id,
                                                   Bytes message) {
  const auto device_id = device_id_;
  // The buffered message is what its acknowledgement waits on: a busy
  // moment is retried, never reported as a lost message, and success means
  // the row is on disk.
  auto entry = share(PendingInboundEntry{std::move(chat), std::move(sender), std::move(id), std::move(message)});
  auto running = run_named_write<void>(
      "store_pending_inbound", every_attempt<void>([entry, device_id](StoreConnection& conn) {
        return shared::with_durable_commit(conn, [&] {
          return discard_count(
              replace_pending_inbound(conn, entry->chat, entry->sender, entry->id, entry->message, device_id));
        });
      }));
  co_return co_await std::move(running);
}

StoreTask<std::optional<Bytes>> SqliteStore::get_pending_inbound(std::string chat, std::string sender,
                                                                 std::string id) {
  const auto device_id = device_id_;
  auto running = run_named_read<std::optional<Bytes>>(
      "get_pending_inbound",
      every_attempt<std::optional<Bytes>>([chat = std::move(chat), sender = std::move(sender), id = std::move(id),
                                           device_id](StoreConnection& conn) {
        return read_pending_inbound(conn, chat, sender, id, device_id);
      }));
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_pending_inbound(std::string chat, std::string sender, std::string id) {
  const auto device_id = device_id_;
  auto key = share(PendingInboundKey{std::move(chat), std::move(sender), std::move(id)});
  auto running = run_named_write<void>(
      "delete_pending_inbound", every_attempt<void>([key, device_id](StoreConnection& conn) {
        return discard_count(delete_pending_inbound_row(conn, key->chat, key->sender, key->id, device_id));
      }));
  co_return co_await std::move(running);
}

StoreTask<std::uint32_t> SqliteStore::delete_expired_pending_inbound(std::int64_t cutoff) {
  const auto device_id = device_id_;
  auto running = run_named_write<std::uint32_t>(
      "delete_expired_pending_inbound", every_attempt<std::uint32_t>([cutoff, device_id](StoreConnection& conn) {
        return delete_expired_pending_inbound_rows(conn, cutoff, device_id);
      }));
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::store_pending_inbound_batch(std::vector<PendingInboundEntry> entries) {
  if (entries.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(entries));
  auto running = run_named_write<void>(
      "store_pending_inbound_batch", every_attempt<void>([list, device_id](StoreConnection& conn) {
        return shared::with_durable_commit(conn, [&] {
          return shared::with_transaction(conn, TransactionMode::Deferred, [&]() -> QueryResult<void> {
            for (const auto& entry : *list) {
              ORVO_TRY_VOID(replace_pending_inbound(conn, entry.chat, entry.sender, entry.id, entry.message, device_id));
            }
            return {};
          });
        });
      }));
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_pending_inbound_batch(std::vector<PendingInboundKey> keys) {
  if (keys.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(keys));
  auto running = run_named_write<void>(
      "delete_pending_inbound_batch", every_attempt<void>([list, device_id](StoreConnection& conn) {
        return shared::with_transaction(conn, TransactionMode::Deferred, [&]() -> QueryResult<void> {
          for (const auto& key : *list) ORVO_TRY_VOID(delete_pending_inbound_row(conn, key.chat, key.sender, key.id, device_id));
          return {};
        });
      }));
  co_return co_await std::move(running);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
