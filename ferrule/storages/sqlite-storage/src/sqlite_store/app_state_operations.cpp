// The app-state operations of the store: sync keys, collection states,
// mutation MACs and the commit of a whole patch. Stored records that do not
// decode are read as absent (the sync engine then re-requests the key or
// rebuilds the collection).
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/app_state_codecs.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/app_state_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/operation_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::AppStateMutationMac;
using ferrule::ferrobase::store_backend::AppStateSyncKey;
using ferrule::ferrobase::store_backend::HashState;
using ferrule::ferrobase::store_backend::Key32;

/// The logger this file writes to.
constexpr std::string_view kLogTarget = "ferrule_sqlite_storage::sqlite_store";

// [SYNC KEYS]

StoreTask<std::optional<AppStateSyncKey>> SqliteStore::get_app_state_sync_key(Bytes key_id) {
  const auto device_id = device_id_;
  auto running = run_plain_read<std::optional<Bytes>>(
                        [pool = pool_, key_id = std::move(key_id), device_id]() -> StoreResult<std::optional<Bytes>> {
                          ORVO_TRY(conn, pool->get());
                          return lift(read_app_state_key_data(*conn, key_id, device_id));
                        });
  ORVO_CO_TRY(blob, co_await std::move(running));
  if (!blob) co_return std::optional<AppStateSyncKey>{};
  auto key = decode_app_state_sync_key(*blob);
  if (!key) {
    ferrule::ferrobase::support::logger_for(kLogTarget)->warn(
        "app_state_sync_key blob ({} bytes) failed to decode: {}; treating as absent, key will be re-requested",
        blob->size(), key.error().to_string());
    co_return std::optional<AppStateSyncKey>{};
  }
  co_return std::optional<AppStateSyncKey>(std::move(*key));
}

StoreTask<void> SqliteStore::set_app_state_sync_key(Bytes key_id, AppStateSyncKey key) {
  const auto device_id = device_id_;
  auto encoded = encode_app_state_sync_key(key);
  auto running = run_write(
      [key_id = std::move(key_id), encoded = std::move(encoded), device_id](StoreConnection& conn) {
        return lift(discard_count(upsert_app_state_key(conn, key_id, encoded, device_id)));
      });
  co_return co_await std::move(running);
}

StoreTask<std::optional<Bytes>> SqliteStore::list_app_state_sync_keys() {
  const auto device_id = device_id_;
  auto running = run_plain_read<std::optional<Bytes>>(
      [pool = pool_, device_id]() -> StoreResult<std::optional<Bytes>> {
        ORVO_TRY(conn, pool->get());
        return lift(read_latest_app_state_sync_key_id(*conn, device_id));
      });
  co_return co_await std::move(running);
}

// [COLLECTION STATES]

StoreTask<std::optional<HashState>> SqliteStore::get_app_state_version(std::string name) {
  const auto device_id = device_id_;
  auto running = run_read<std::optional<Bytes>>([name = std::move(name), device_id](StoreConnection& conn) {
    return lift(read_app_state_version_data(conn, name, device_id));
  });
  ORVO_CO_TRY(blob, co_await std::move(running));
  if (!blob) co_return std::optional<HashState>{};
  auto state = decode_hash_state(*blob);
  if (!state) {
    ferrule::ferrobase::support::logger_for(kLogTarget)->warn(
        "app_state_version blob ({} bytes) failed to decode: {}; treating the collection as never synced so it "
        "rebuilds",
        blob->size(), state.error().to_string());
    co_return std::optional<HashState>{};
  }
  co_return std::optional<HashState>(std::move(*state));
}

StoreTask<void> SqliteStore::delete_app_state_version(std::string name) {
  const auto device_id = device_id_;
  auto shared_name = share(std::move(name));
  auto running = run_named_write<void>("delete_app_state_version", [shared_name, device_id]() -> NamedBody<void> {
    return [shared_name, device_id](StoreConnection& conn) {
      return discard_count(delete_app_state_version_row(conn, *shared_name, device_id));
    };
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::set_app_state_version(std::string name, HashState state) {
  const auto device_id = device_id_;
  auto shared_name = share(std::move(name));
  auto encoded = share(encode_hash_state(state));
  auto running = run_named_write<void>("set_app_state_version", [shared_name, encoded, device_id]() -> NamedBody<void> {
    return [shared_name, encoded, device_id](StoreConnection& conn) {
      return discard_count(upsert_app_state_version(conn, *shared_name, *encoded, device_id));
    };
  });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::commit_app_state_patch(std::string name, HashState state,
                                                    std::vector<Bytes> removed_index_macs,
                                                    std::vector<AppStateMutationMac> added) {
  // No short cut for empty lists: the state row is always written.
  const auto device_id = device_id_;
  auto shared_name = share(std::move(name));
  const auto version = state.version;
  auto encoded = share(encode_hash_state(state));
  auto removed = share(std::move(removed_index_macs));
  auto adds = share(std::move(added));
  auto running = run_named_write<void>(
      "commit_app_state_patch", [shared_name, encoded, removed, adds, version, device_id]() -> NamedBody<void> {
        return [shared_name, encoded, removed, adds, version, device_id](StoreConnection& conn) {
          return shared::with_transaction(conn, TransactionMode::Deferred, [&]() {
            return commit_app_state_patch_rows(conn, *shared_name, *encoded, version, *removed, *adds, device_id);
          });
        };
      });
  co_return co_await std::move(running);
}

// [MUTATION MACS]

StoreTask<std::optional<Bytes>> SqliteStore::get_app_state_mutation_mac(std::string name, Bytes index_mac) {
  const auto device_id = device_id_;
  auto running = run_read<std::optional<Bytes>>(
      [name = std::move(name), index_mac = std::move(index_mac), device_id](StoreConnection& conn) {
        return lift(read_mutation_mac(conn, name, index_mac, device_id));
      });
  co_return co_await std::move(running);
}

StoreTask<std::map<Key32, Bytes>> SqliteStore::get_app_state_mutation_macs(std::string name,
                                                                          std::vector<Key32> index_macs) {
  if (index_macs.empty()) co_return std::map<Key32, Bytes>{};
  const auto device_id = device_id_;
  auto running = run_read<std::map<Key32, Bytes>>(
      [name = std::move(name), index_macs = std::move(index_macs), device_id](StoreConnection& conn) {
        return lift(read_mutation_macs(conn, name, index_macs, device_id));
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::put_app_state_mutation_macs(std::string name, std::uint64_t version,
                                                         std::vector<AppStateMutationMac> macs) {
  if (macs.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto shared_name = share(std::move(name));
  auto list = share(std::move(macs));
  auto running = run_named_write<void>(
      "put_app_state_mutation_macs", [shared_name, list, version, device_id]() -> NamedBody<void> {
        return [shared_name, list, version, device_id](StoreConnection& conn) {
          return shared::with_transaction(conn, TransactionMode::Deferred, [&]() {
            return insert_mutation_mac_rows(conn, *shared_name, version, *list, device_id);
          });
        };
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::delete_app_state_mutation_macs(std::string name, std::vector<Bytes> index_macs) {
  if (index_macs.empty()) co_return StoreResult<void>{};
  const auto device_id = device_id_;
  auto shared_name = share(std::move(name));
  auto list = share(std::move(index_macs));
  auto running = run_named_write<void>(
      "delete_app_state_mutation_macs", [shared_name, list, device_id]() -> NamedBody<void> {
        return [shared_name, list, device_id](StoreConnection& conn) {
          return shared::with_transaction(conn, TransactionMode::Deferred,
                                          [&]() { return delete_mutation_mac_rows(conn, *shared_name, *list, device_id); });
        };
      });
  co_return co_await std::move(running);
}

StoreTask<void> SqliteStore::clear_mutation_macs(std::string name) {
  const auto device_id = device_id_;
  auto shared_name = share(std::move(name));
  auto running = run_named_write<void>("clear_mutation_macs", [shared_name, device_id]() -> NamedBody<void> {
    return [shared_name, device_id](StoreConnection& conn) {
      return discard_count(clear_mutation_mac_rows(conn, *shared_name, device_id));
    };
  });
  co_return co_await std::move(running);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
