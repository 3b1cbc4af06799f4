// The Signal-key operations of the store: identities, sessions, one-time and
// signed pre-keys, sender keys. Batches are moved once into a shared list
// that every attempt of a named write reads; no attempt copies record bytes.
#include <fmt/format.h>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/operation_support.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/prekey_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/signal_statements.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::IdentityEntry;
using ferrule::ferrobase::store_backend::Key32;
using ferrule::ferrobase::store_backend::PreKeyEntry;
using ferrule::ferrobase::store_backend::SignalRecordEntry;

namespace {

/// Upserts every (address, payload) entry in one transaction.
[[nodiscard]] QueryResult<void> upsert_all(StoreConnection& conn, SignalTable table, const std::vector<SignalRecordEntry>& entries,
                             std::int32_t device_id) {
  return shared::with_transaction(conn, TransactionMode::Deferred, [&]() -> QueryResult<void> {
    for (const auto& entry : entries) ORVO_TRY_VOID(execute_upsert(conn, table, entry.address, entry.record, device_id));
    return {};
  });
}

[[nodiscard]] QueryResult<void> delete_all(StoreConnection& conn, SignalTable table, const std::vector<std::string>& addresses,
                             std::int32_t device_id) {
  return shared::with_transaction(conn, TransactionMode::Deferred,
                                  [&]() { return delete_many(conn, table, addresses, device_id); });
}

}  // namespace

// [IDENTITIES]

StoreTask<void> SqliteStore::identity_write(std::string address, Key32 key) {
  const auto device_id = device_id_;
  auto shared_address = share(std::move(address));
  auto running = run_named_write<void>("identity_write", [shared_address, key, device_id]() -> NamedBody<void> {
    return [shared_address, key, device_id](StoreConnection& conn) {
      return discard_count(execute_upsert_identity(conn, *shared_address, key, device_id));
    };
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::put_identities_batch(std::vector<IdentityEntry> entries) {
  if (entries.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(entries));
  auto running = run_named_write<void>("put_identities_batch", [list, device_id]() -> NamedBody<void> {
    return [list, device_id](StoreConnection& conn) {
      return shared::with_transaction(conn, TransactionMode::Deferred, [&]() -> QueryResult<void> {
        for (const auto& entry : *list) ORVO_TRY_VOID(execute_upsert_identity(conn, entry.address, entry.key, device_id));
        return {};
      });
    };
  });
  co_return co_await std::move(running);
}

StoreTask<std::optional<Key32>> SqliteStore::get_identity(std::string address) {
  const auto device_id = device_id_;
  auto running = run_read<std::optional<Bytes>>([address, device_id](StoreConnection& conn) {
    return lift(read_payload(conn, SignalTable::Identities, address, device_id));
  });
  ORVO_CO_TRY(stored, co_await std::move(running));
  if (!stored) co_return std::optional<Key32>{};
  if (stored->size() != Key32{}.size()) {
    co_return std::unexpected(StoreError::validation(
        fmt::format("identity key for '{}' has invalid length {} (expected 32)", address, stored->size())));
  }
  Key32 key{};
  std::copy(stored->begin(), stored->end(), key.begin());
  co_return key;
}

StoreTask<void> SqliteStore::delete_identity(std::string address) {
  const auto device_id = device_id_;
  auto running = run_write([address = std::move(address), device_id](StoreConnection& conn) {
    return lift(discard_count(delete_one(conn, SignalTable::Identities, address, device_id)));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_identities_batch(std::vector<std::string> addresses) {
  if (addresses.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(addresses));
  auto running = run_named_write<void>("delete_identities_batch", [list, device_id]() -> NamedBody<void> {
    return [list, device_id](StoreConnection& conn) {
      return delete_all(conn, SignalTable::Identities, *list, device_id);
    };
  });
  co_return co_await std::move(running);
}

// [SESSIONS]

StoreTask<std::optional<Bytes>> SqliteStore::get_session(std::string address) {
  const auto device_id = device_id_;
  auto running = run_read<std::optional<Bytes>>([address = std::move(address), device_id](StoreConnection& conn) {
    return lift(read_payload(conn, SignalTable::Sessions, address, device_id));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::session_write(std::string address, Bytes record) {
  const auto device_id = device_id_;
  auto shared_address = share(std::move(address));
  auto shared_record = share(std::move(record));
  auto running = run_named_write<void>(
      "session_write", [shared_address, shared_record, device_id]() -> NamedBody<void> {
        return [shared_address, shared_record, device_id](StoreConnection& conn) {
          return discard_count(execute_upsert_session(conn, *shared_address, *shared_record, device_id));
        };
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::put_sessions_batch(std::vector<SignalRecordEntry> entries) {
  if (entries.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(entries));
  auto running = run_named_write<void>("put_sessions_batch", [list, device_id]() -> NamedBody<void> {
    return [list, device_id](StoreConnection& conn) { return upsert_all(conn, SignalTable::Sessions, *list, device_id); };
  });
  co_return co_await std::move(running);
}

StoreTask<std::vector<SignalRecordEntry>> SqliteStore::get_sessions_batch(std::vector<std::string> addresses) {
  if (addresses.empty()) co_return std::vector<SignalRecordEntry>{};
  const auto device_id = device_id_;
  auto list = share(std::move(addresses));
  auto running = run_read<std::vector<SignalRecordEntry>>([list, device_id](StoreConnection& conn) {
    return lift(read_sessions_batch(conn, *list, device_id));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_session(std::string address) {
  const auto device_id = device_id_;
  auto running = run_write([address = std::move(address), device_id](StoreConnection& conn) {
    return lift(discard_count(delete_one(conn, SignalTable::Sessions, address, device_id)));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_sessions_batch(std::vector<std::string> addresses) {
  if (addresses.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(addresses));
  auto running = run_named_write<void>("delete_sessions_batch", [list, device_id]() -> NamedBody<void> {
    return [list, device_id](StoreConnection& conn) { return delete_all(conn, SignalTable::Sessions, *list, device_id); };
  });
  co_return co_await std::move(running);
}

StoreTask<bool> SqliteStore::has_session(std::string address) {
  const auto device_id = device_id_;
  auto running = run_read<bool>([address = std::move(address), device_id](StoreConnection& conn) {
    return lift(session_exists(conn, address, device_id));
  });
  co_return co_await std::move(running);
}

StoreTask<bool> SqliteStore::get_identities_and_sessions(std::string user) {
  const auto device_id = device_id_;
  auto running = run_plain_read<bool>([pool = pool_, user = std::move(user), device_id]() -> StoreResult<bool> {
    ORVO_TRY(conn, pool->get());
    return lift(user_has_sessions_or_identities(*conn, user, device_id));
  });
  co_return co_await std::move(running);
}

// [PRE-KEYS]

StoreTask<void> SqliteStore::store_prekey(std::uint32_t id, Bytes record, bool uploaded) {
  const auto device_id = device_id_;
  auto shared_record = share(std::move(record));
  auto running = run_named_write<void>("store_prekey", [shared_record, id, uploaded, device_id]() -> NamedBody<void> {
    return [shared_record, id, uploaded, device_id](StoreConnection& conn) {
      return discard_count(execute_insert_prekeys(conn, id, *shared_record, uploaded, device_id));
    };
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::store_prekeys_batch(std::vector<PreKeyEntry> prekeys, bool uploaded) {
  if (prekeys.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(prekeys));
  auto running = run_named_write<void>("store_prekeys_batch", [list, uploaded, device_id]() -> NamedBody<void> {
    return [list, uploaded, device_id](StoreConnection& conn) {
      return shared::with_transaction(conn, TransactionMode::Deferred, [&]() -> QueryResult<void> {
        for (const auto& prekey : *list) {
          ORVO_TRY_VOID(execute_insert_prekeys(conn, prekey.id, prekey.record, uploaded, device_id));
        }
        return {};
      });
    };
  });
  co_return co_await std::move(running);
}

StoreTask<std::optional<Bytes>> SqliteStore::get_prekey(std::uint32_t id) {
  const auto device_id = device_id_;
  auto running = run_read<std::optional<Bytes>>(
      [id, device_id](StoreConnection& conn) { return lift(read_prekey(conn, id, device_id)); });
  co_return co_await std::move(running);
}

StoreTask<std::vector<PreKeyEntry>> SqliteStore::get_prekeys_batch(std::vector<std::uint32_t> ids) {
  if (ids.empty()) co_return std::vector<PreKeyEntry>{};
  const auto device_id = device_id_;
  auto running = run_read<std::vector<PreKeyEntry>>([ids = std::move(ids), device_id](StoreConnection& conn) {
    return lift(read_prekeys_batch(conn, ids, device_id));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::mark_prekeys_uploaded(std::vector<std::uint32_t> ids) {
  if (ids.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(ids));
  auto running = run_named_write<void>("mark_prekeys_uploaded", [list, device_id]() -> NamedBody<void> {
    return [list, device_id](StoreConnection& conn) {
      return shared::with_transaction(conn, TransactionMode::Deferred,
                                      [&]() { return mark_prekeys_uploaded_rows(conn, *list, device_id); });
    };
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::remove_prekey(std::uint32_t id) {
  const auto device_id = device_id_;
  auto running = run_named_write<void>("remove_prekey", [id, device_id]() -> NamedBody<void> {
    return [id, device_id](StoreConnection& conn) { return discard_count(delete_prekey(conn, id, device_id)); };
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::remove_prekeys_batch(std::vector<std::uint32_t> ids) {
  if (ids.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(ids));
  auto running = run_named_write<void>("remove_prekeys_batch", [list, device_id]() -> NamedBody<void> {
    return [list, device_id](StoreConnection& conn) {
      return shared::with_transaction(conn, TransactionMode::Deferred,
                                      [&]() { return delete_prekeys_batch(conn, *list, device_id); });
    };
  });
  co_return co_await std::move(running);
}

StoreTask<std::uint32_t> SqliteStore::query_prekeys() {
  const auto device_id = device_id_;
  auto running = run_read<std::uint32_t>(
      [device_id](StoreConnection& conn) { return lift(read_max_prekey_id(conn, device_id)); });
  co_return co_await std::move(running);
}

// [SIGNED PRE-KEYS]

StoreTask<void> SqliteStore::store_signed_prekey(std::uint32_t id, Bytes record) {
  const auto device_id = device_id_;
  auto shared_record = share(std::move(record));
  auto running = run_named_write<void>("store_signed_prekey", [shared_record, id, device_id]() -> NamedBody<void> {
    return [shared_record, id, device_id](StoreConnection& conn) {
      return discard_count(upsert_signed_prekey(conn, id, *shared_record, device_id));
    };
  });
  co_return co_await std::move(running);
}

StoreTask<std::optional<Bytes>> SqliteStore::get_signed_prekey(std::uint32_t id) {
  const auto device_id = device_id_;
  auto running = run_read<std::optional<Bytes>>(
      [id, device_id](StoreConnection& conn) { return lift(read_signed_prekey(conn, id, device_id)); });
  co_return co_await std::move(running);
}

StoreTask<std::vector<PreKeyEntry>> SqliteStore::get_signed_prekeys() {
  const auto device_id = device_id_;
  auto running = run_read<std::vector<PreKeyEntry>>(
      [device_id](StoreConnection& conn) { return lift(read_signed_prekeys(conn, device_id)); });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::remove_signed_prekey(std::uint32_t id) {
  const auto device_id = device_id_;
  auto running = run_named_write<void>("remove_signed_prekey", [id, device_id]() -> NamedBody<void> {
    return [id, device_id](StoreConnection& conn) { return discard_count(delete_signed_prekey(conn, id, device_id)); };
  });
  co_return co_await std::move(running);
}

// [SENDER KEYS]

StoreTask<void> SqliteStore::put_sender_key(std::string name, Bytes record) {
  const auto device_id = device_id_;
  auto running = run_write(
      [name = std::move(name), record = std::move(record), device_id](StoreConnection& conn) {
        return lift(discard_count(execute_upsert_sender_key(conn, name, record, device_id)));
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::put_sender_keys_batch(std::vector<SignalRecordEntry> entries) {
  if (entries.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(entries));
  auto running = run_named_write<void>("put_sender_keys_batch", [list, device_id]() -> NamedBody<void> {
    return [list, device_id](StoreConnection& conn) {
      return upsert_all(conn, SignalTable::SenderKeys, *list, device_id);
    };
  });
  co_return co_await std::move(running);
}

StoreTask<std::optional<Bytes>> SqliteStore::get_sender_key(std::string name) {
  const auto device_id = device_id_;
  auto running = run_read<std::optional<Bytes>>([name = std::move(name), device_id](StoreConnection& conn) {
    return lift(read_payload(conn, SignalTable::SenderKeys, name, device_id));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_sender_key(std::string name) {
  const auto device_id = device_id_;
  auto running = run_write([name = std::move(name), device_id](StoreConnection& conn) {
    return lift(discard_count(delete_one(conn, SignalTable::SenderKeys, name, device_id)));
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_sender_keys_batch(std::vector<std::string> names) {
  if (names.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto list = share(std::move(names));
  auto running = run_named_write<void>("delete_sender_keys_batch", [list, device_id]() -> NamedBody<void> {
    return [list, device_id](StoreConnection& conn) {
      return delete_all(conn, SignalTable::SenderKeys, *list, device_id);
    };
  });
  co_return co_await std::move(running);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
