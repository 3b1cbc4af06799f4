// The protocol-record and message-secret operations of the store: sender-key
// devices, LID mappings, base keys, device lists, group metadata,
// trusted-contact tokens and message secrets.
//
// Runners: writes of one row without retry go through run_write; writes that
// may meet a busy database, and every batch, through run_named_write under
// the operation's name; reads that take their own main-pool connection (and
// so the write permit) through run_plain_read; the rest through run_read.
// A list operation given an empty list answers at once without a permit.
// Rows an operation stamps get now_secs(), read once per call, so every
// attempt of a retried write stamps the same second; every time is stored
// whole (64 bits).
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/operation_support.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_list_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/message_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/record_statements.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::DeviceList;
using ferrule::ferrobase::store_backend::LidPnMappingEntry;
using ferrule::ferrobase::store_backend::MessageSecret;
using ferrule::ferrobase::store_backend::MessageSecretEntry;
using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;
using ferrule::ferrobase::store_backend::TcTokenEntry;

// [SENDER-KEY DEVICES]

StoreTask<std::vector<SenderKeyDeviceStatus>> SqliteStore::get_sender_key_devices(std::string group_jid) {
  const auto device_id = device_id_;
  auto running = run_plain_read<std::vector<SenderKeyDeviceStatus>>(
      [pool = pool_, group_jid = std::move(group_jid), device_id]() -> StoreResult<std::vector<SenderKeyDeviceStatus>> {
        ORVO_TRY(conn, pool->get());
        return lift(read_sender_key_devices(*conn, group_jid, device_id));
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::set_sender_key_status(std::string group_jid, std::vector<SenderKeyDeviceStatus> devices) {
  if (devices.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  const auto now = now_secs();
  auto group = share(std::move(group_jid));
  auto list = share(std::move(devices));
  auto running = run_named_write<void>(
      "set_sender_key_status", every_attempt<void>([group, list, device_id, now](StoreConnection& conn) {
        return shared::with_transaction(conn, TransactionMode::Deferred, [&]() {
          return upsert_sender_key_devices(conn, *group, *list, device_id, now);
        });
      }));
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::clear_sender_key_devices(std::string group_jid) {
  const auto device_id = device_id_;
  auto group = share(std::move(group_jid));
  auto running = run_named_write<void>(
      "clear_sender_key_devices", every_attempt<void>([group, device_id](StoreConnection& conn) {
        return discard_count(delete_sender_key_group(conn, *group, device_id));
      }));
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_sender_key_device_rows(std::vector<std::string> device_jids) {
  if (device_jids.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(device_jids));
  auto running = run_named_write<void>(
      "delete_sender_key_device_rows", every_attempt<void>([list, device_id](StoreConnection& conn) {
        return shared::with_transaction(conn, TransactionMode::Deferred,
                                        [&]() { return delete_sender_key_device_jids(conn, *list, device_id); });
      }));
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::clear_all_sender_key_devices() {
  const auto device_id = device_id_;
  auto running = run_named_write<void>(
      "clear_all_sender_key_devices", every_attempt<void>([device_id](StoreConnection& conn) {
        return discard_count(delete_all_sender_key_devices(conn, device_id));
      }));
  co_return co_await std::move(running);
}

// [LID MAPPINGS]

StoreTask<std::optional<LidPnMappingEntry>> SqliteStore::get_pn_for_lid(std::string lid) {
  const auto device_id = device_id_;
  auto running = run_plain_read<std::optional<LidPnMappingEntry>>(
      [pool = pool_, lid = std::move(lid), device_id]() -> StoreResult<std::optional<LidPnMappingEntry>> {
        ORVO_TRY(conn, pool->get());
        return lift(read_lid_mapping_by_lid(*conn, lid, device_id));
      });
  co_return co_await std::move(running);
}

StoreTask<std::optional<LidPnMappingEntry>> SqliteStore::get_lid_for_pn(std::string pn) {
  const auto device_id = device_id_;
  auto running = run_plain_read<std::optional<LidPnMappingEntry>>(
      [pool = pool_, pn = std::move(pn), device_id]() -> StoreResult<std::optional<LidPnMappingEntry>> {
        ORVO_TRY(conn, pool->get());
        return lift(read_lid_mapping_by_pn(*conn, pn, device_id));
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::put_lid_mapping(LidPnMappingEntry entry) {
  std::vector<LidPnMappingEntry> one;
  one.push_back(std::move(entry));
  auto running = put_lid_mappings(std::move(one));
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::put_lid_mappings(std::vector<LidPnMappingEntry> entries) {
  if (entries.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(entries));
  auto running = run_named_write<void>(
      "put_lid_mappings", every_attempt<void>([list, device_id](StoreConnection& conn) {
        return shared::with_transaction(conn, TransactionMode::Deferred, [&]() -> QueryResult<void> {
          for (const auto& entry : *list) ORVO_TRY_VOID(upsert_lid_mapping(conn, entry, device_id));
          return {};
        });
      }));
  co_return co_await std::move(running);
}

StoreTask<std::vector<LidPnMappingEntry>> SqliteStore::get_all_lid_mappings() {
  const auto device_id = device_id_;
  auto running = run_plain_read<std::vector<LidPnMappingEntry>>(
      [pool = pool_, device_id]() -> StoreResult<std::vector<LidPnMappingEntry>> {
        ORVO_TRY(conn, pool->get());
        return lift(read_all_lid_mappings(*conn, device_id));
      });
  co_return co_await std::move(running);
}

// [BASE KEYS]

StoreTask<void> SqliteStore::save_base_key(std::string address, std::string message_id, Bytes base_key) {
  const auto device_id = device_id_;
  const auto created_at = now_secs();
  auto running = run_write([address = std::move(address), message_id = std::move(message_id),
                                base_key = std::move(base_key), device_id, created_at](StoreConnection& conn) {
    return lift(discard_count(upsert_base_key(conn, address, message_id, base_key, device_id, created_at)));
  });
  co_return co_await std::move(running);
}

StoreTask<bool> SqliteStore::get_base_key(std::string address, std::string message_id, Bytes base_key) {
  const auto device_id = device_id_;
  auto running = run_read<bool>([address = std::move(address), message_id = std::move(message_id),
                                     base_key = std::move(base_key), device_id](StoreConnection& conn) {
    return lift(has_same_base_key(conn, address, message_id, base_key, device_id));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_base_key(std::string address, std::string message_id) {
  const auto device_id = device_id_;
  auto running = run_write(
      [address = std::move(address), message_id = std::move(message_id), device_id](StoreConnection& conn) {
        return lift(discard_count(delete_base_key_row(conn, address, message_id, device_id)));
      });
  co_return co_await std::move(running);
}

StoreTask<std::uint32_t> SqliteStore::delete_expired_base_keys(std::int64_t cutoff) {
  const auto device_id = device_id_;
  auto running = run_named_write<std::uint32_t>(
      "delete_expired_base_keys", every_attempt<std::uint32_t>([cutoff, device_id](StoreConnection& conn) {
        return delete_expired_base_key_rows(conn, cutoff, device_id);
      }));
  co_return co_await std::move(running);
}

// [DEVICE LISTS]

StoreTask<void> SqliteStore::put_device_list(DeviceList list) {
  const auto device_id = device_id_;
  const auto updated_at = now_secs();
  auto row = device_registry_row(list);
  auto running = run_write([row = std::move(row), device_id, updated_at](StoreConnection& conn) {
    return lift(discard_count(upsert_device_registry_row(conn, row, device_id, updated_at)));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::update_device_lists(std::vector<DeviceList> lists) {
  if (lists.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  const auto updated_at = now_secs();
  // The rows (their JSON) are made once; every attempt binds the same ones.
  std::vector<DeviceRegistryRow> prepared;
  prepared.reserve(lists.size());
  for (const DeviceList& list : lists) prepared.push_back(device_registry_row(list));
  auto rows = share(std::move(prepared));
  auto running = run_named_write<void>(
      "update_device_lists", every_attempt<void>([rows, device_id, updated_at](StoreConnection& conn) {
        return shared::with_transaction(conn, TransactionMode::Deferred, [&]() -> QueryResult<void> {
          for (const auto& row : *rows) ORVO_TRY_VOID(upsert_device_registry_row(conn, row, device_id, updated_at));
          return {};
        });
      }));
  co_return co_await std::move(running);
}

StoreTask<std::optional<DeviceList>> SqliteStore::get_device_list(std::string user) {
  const auto device_id = device_id_;
  auto running = run_plain_read<std::optional<DeviceList>>(
      [pool = pool_, user = std::move(user), device_id]() -> StoreResult<std::optional<DeviceList>> {
        ORVO_TRY(conn, pool->get());
        return read_device_list(*conn, user, device_id);
      });
  co_return co_await std::move(running);
}

StoreTask<std::vector<DeviceList>> SqliteStore::get_device_lists(std::vector<std::string> users) {
  if (users.empty()) co_return std::vector<DeviceList>{};
  const auto device_id = device_id_;
  auto running = run_plain_read<std::vector<DeviceList>>(
      [pool = pool_, users = std::move(users), device_id]() -> StoreResult<std::vector<DeviceList>> {
        ORVO_TRY(conn, pool->get());
        return read_device_lists(*conn, users, device_id);
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_device_list(std::string user) {
  const auto device_id = device_id_;
  auto running = run_write([user = std::move(user), device_id](StoreConnection& conn) {
    return lift(discard_count(delete_device_list_row(conn, user, device_id)));
  });
  co_return co_await std::move(running);
}

// [GROUP METADATA]

StoreTask<std::optional<Bytes>> SqliteStore::get_group_metadata(std::string group_jid) {
  const auto device_id = device_id_;
  auto running = run_read<std::optional<Bytes>>([group_jid = std::move(group_jid), device_id](StoreConnection& conn) {
    return lift(read_group_metadata(conn, group_jid, device_id));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::put_group_metadata(std::string group_jid, Bytes info) {
  const auto device_id = device_id_;
  const auto now = now_secs();
  auto running = run_write(
      [group_jid = std::move(group_jid), info = std::move(info), device_id, now](StoreConnection& conn) {
        return lift(discard_count(upsert_group_metadata(conn, group_jid, info, device_id, now)));
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_group_metadata(std::string group_jid) {
  const auto device_id = device_id_;
  auto running = run_write([group_jid = std::move(group_jid), device_id](StoreConnection& conn) {
    return lift(discard_count(delete_group_metadata_row(conn, group_jid, device_id)));
  });
  co_return co_await std::move(running);
}

// [TRUSTED-CONTACT TOKENS]

StoreTask<std::optional<TcTokenEntry>> SqliteStore::get_tc_token(std::string jid) {
  const auto device_id = device_id_;
  auto running = run_plain_read<std::optional<TcTokenEntry>>(
      [pool = pool_, jid = std::move(jid), device_id]() -> StoreResult<std::optional<TcTokenEntry>> {
        ORVO_TRY(conn, pool->get());
        return lift(read_tc_token(*conn, jid, device_id));
      });
  co_return co_await std::move(running);
}

StoreTask<std::vector<std::optional<TcTokenEntry>>> SqliteStore::get_tc_tokens(std::vector<std::string> jids) {
  if (jids.empty()) co_return std::vector<std::optional<TcTokenEntry>>{};
  const auto device_id = device_id_;
  auto running = run_plain_read<std::vector<std::optional<TcTokenEntry>>>(
      [pool = pool_, jids = std::move(jids), device_id]() -> StoreResult<std::vector<std::optional<TcTokenEntry>>> {
        ORVO_TRY(conn, pool->get());
        return lift(read_tc_tokens(*conn, jids, device_id));
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::put_tc_token(std::string jid, TcTokenEntry entry) {
  const auto device_id = device_id_;
  const auto now = now_secs();
  auto running = run_write(
      [jid = std::move(jid), entry = std::move(entry), device_id, now](StoreConnection& conn) {
        return lift(discard_count(upsert_tc_token(conn, jid, entry, device_id, now)));
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_tc_token(std::string jid) {
  const auto device_id = device_id_;
  auto running = run_write([jid = std::move(jid), device_id](StoreConnection& conn) {
    return lift(discard_count(delete_tc_token_row(conn, jid, device_id)));
  });
  co_return co_await std::move(running);
}

StoreTask<std::vector<std::string>> SqliteStore::get_all_tc_token_jids() {
  const auto device_id = device_id_;
  auto running = run_read<std::vector<std::string>>(
      [device_id](StoreConnection& conn) { return lift(read_all_tc_token_jids(conn, device_id)); });
  co_return co_await std::move(running);
}

StoreTask<std::uint32_t> SqliteStore::delete_expired_tc_tokens(std::int64_t token_cutoff, std::int64_t sender_cutoff) {
  const auto device_id = device_id_;
  auto running = run_named_write<std::uint32_t>(
      "delete_expired_tc_tokens",
      every_attempt<std::uint32_t>([token_cutoff, sender_cutoff, device_id](StoreConnection& conn) {
        return delete_expired_tc_token_rows(conn, token_cutoff, sender_cutoff, device_id);
      }));
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::update_tc_token_sender_timestamp(std::string jid, std::int64_t sender_timestamp) {
  const auto device_id = device_id_;
  const auto now = now_secs();
  auto running = run_write([jid = std::move(jid), sender_timestamp, device_id, now](StoreConnection& conn) {
    return lift(discard_count(upsert_tc_token_sender_timestamp(conn, jid, sender_timestamp, device_id, now)));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::store_received_tc_token(std::string jid, Bytes token, std::int64_t token_timestamp) {
  const auto device_id = device_id_;
  const auto now = now_secs();
  auto shared_jid = share(std::move(jid));
  auto shared_token = share(std::move(token));
  // The read-compare-write is one attempt: a busy database retries all of
  // it, and BEGIN IMMEDIATE keeps another writer out between read and write.
  auto running = run_named_write<void>(
      "store_received_tc_token",
      every_attempt<void>([shared_jid, shared_token, token_timestamp, device_id, now](StoreConnection& conn) {
        return shared::with_transaction(conn, TransactionMode::Immediate, [&]() -> QueryResult<void> {
          ORVO_TRY_VOID(store_received_tc_token_rows(conn, *shared_jid, *shared_token, token_timestamp, device_id, now));
          return {};
        });
      }));
  co_return co_await std::move(running);
}

// [MESSAGE SECRETS]

StoreTask<void> SqliteStore::put_msg_secrets(std::vector<MessageSecretEntry> entries) {
  if (entries.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(entries));
  auto running = run_named_write<void>(
      "put_msg_secrets", every_attempt<void>([list, device_id](StoreConnection& conn) {
        return shared::with_transaction(conn, TransactionMode::Immediate,
                                        [&]() { return upsert_msg_secrets(conn, *list, device_id); });
      }));
  co_return co_await std::move(running);
}

StoreTask<std::optional<Bytes>> SqliteStore::get_msg_secret(std::string chat, std::string sender, std::string msg_id) {
  auto running = get_msg_secrets(std::move(chat), std::move(sender), std::move(msg_id));
  ORVO_CO_TRY(secret, co_await std::move(running));
  if (!secret) co_return std::optional<Bytes>{};
  co_return std::optional<Bytes>(std::move(secret->secret));
}

StoreTask<std::optional<MessageSecret>> SqliteStore::get_msg_secrets(std::string chat, std::string sender,
                                                                     std::string msg_id) {
  const auto device_id = device_id_;
  auto running = run_plain_read<std::optional<MessageSecret>>(
      [pool = pool_, chat = std::move(chat), sender = std::move(sender), msg_id = std::move(msg_id),
       device_id]() -> StoreResult<std::optional<MessageSecret>> {
        ORVO_TRY(conn, pool->get());
        return lift(read_msg_secret(*conn, chat, sender, msg_id, device_id));
      });
  co_return co_await std::move(running);
}

StoreTask<std::uint32_t> SqliteStore::delete_expired_msg_secrets(std::int64_t cutoff) {
  const auto device_id = device_id_;
  auto running = run_named_write<std::uint32_t>(
      "delete_expired_msg_secrets", every_attempt<std::uint32_t>([cutoff, device_id](StoreConnection& conn) {
        return delete_expired_msg_secret_rows(conn, cutoff, device_id);
      }));
  co_return co_await std::move(running);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
