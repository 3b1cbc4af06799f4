// sqlite_store.h - the protocol store object: "session.db" of one account
// behind the store interface.
//
//   auto opening = SqliteStore::open(config);
//   ORVO_CO_TRY(store, co_await std::move(opening));
//
// Every operation copies its arguments, builds a blocking body and hands it
// to one of the runners, which run it as a job on the blocking pool with a
// pooled connection:
//
//   run_read         reads; read pool when present (inside BEGIN/COMMIT)
//   run_plain_read   reads whose body takes its own main-pool connection
//   run_write        unnamed writes; write permit, then the commit barrier
//   run_named_write  named writes; write permit per attempt, retry on a
//                    locked or busy database, then the commit barrier
//   run_named_read   like run_named_write, without the commit barrier
//
// Inside a coroutine, build non-trivial arguments (texts, lists, lambdas) as
// named locals and await the created task:
//
//   auto writing = store->session_write(std::move(address), std::move(record));
//   ORVO_CO_TRY_VOID(co_await std::move(writing));
//
// GCC 12 can destroy non-trivial temporaries of an await expression twice.
//
// No SQLite call runs on the awaiting coroutine's thread. The store's fields
// are fixed after opening; every operation may run concurrently with every
// other. Callers hold the store through a std::shared_ptr while they await.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_SQLITE_STORE_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_SQLITE_STORE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_semaphore.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/storages/sqlite-storage/src/shared/query_error.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_config.h"

namespace ferrule::storages::sqlite_storage::shared {
class BlockingPool;
class ConnectionPool;
class StoreConnection;
}  // namespace ferrule::storages::sqlite_storage::shared

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;

/// What the store runs on, beyond its database settings.
struct StoreRuntime {
  /// The blocking pool of the async runtime; null: the store makes its own
  /// pool of `own_blocking_threads` threads.
  std::shared_ptr<shared::BlockingPool> blocking;
  std::size_t own_blocking_threads = 4;
  /// The protocol library's clock; its wall time stamps stored rows. Null:
  /// the system clock.
  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock;
  /// The real wait for a retry delay of `delay_ms` (tests shorten it); null:
  /// exactly the delay.
  std::function<std::chrono::nanoseconds(std::uint64_t delay_ms)> retry_wait;
};

/// The opened parts a store is made of (open() builds them from a config;
/// tests may assemble their own).
struct StoreParts {
  std::shared_ptr<shared::ConnectionPool> pool;       ///< main pool
  std::shared_ptr<shared::ConnectionPool> read_pool;  ///< null: none
  std::uint32_t read_pool_size = 0;
  bool wal_readers = false;
  std::shared_ptr<ferrule::ferrobase::store_backend::CommitBarrier> commit_barrier;
  std::int32_t device_id = 1;
  std::string path;
  /// Maintenance frees `incremental_vacuum_pages` pages per run when set
  /// (and the file is in incremental auto-vacuum mode).
  bool use_incremental_vacuum = false;
  std::uint32_t incremental_vacuum_pages = 400;
};

class SqliteStore final : public ferrule::ferrobase::store_backend::StoreBackend,
                          public std::enable_shared_from_this<SqliteStore> {
 public:
  /// Opens the store (pools, migrations, read-pool decision) on the blocking
  /// pool, then awaits the commit barrier once when one is configured.
  [[nodiscard]] static ferrule::ferrobase::support::Task<StoreResult<std::shared_ptr<SqliteStore>>> open(
      SqliteStoreConfig config, StoreRuntime runtime = {});
  /// A store over already opened parts.
  [[nodiscard]] static std::shared_ptr<SqliteStore> create(StoreParts parts, StoreRuntime runtime = {});

  ~SqliteStore() override;

  [[nodiscard]] std::int32_t device_id() const { return device_id_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  /// Closes the permits: every later operation fails with Database
  /// ("semaphore closed").
  void close();

  // [RUNNERS] Bodies; the named ones return the query layer's error as is.
  template <class T>
  using Body = std::function<StoreResult<T>(shared::StoreConnection&)>;
  template <class T>
  using PlainBody = std::function<StoreResult<T>()>;
  template <class T>
  using NamedBody = std::function<shared::QueryResult<T>(shared::StoreConnection&)>;
  template <class T>
  using BodyMaker = std::function<NamedBody<T>()>;

  // Defined in store_runners.h (internal); the store's operations use them.
  template <class T>
  [[nodiscard]] StoreTask<T> run_read(Body<T> body);
  template <class T>
  [[nodiscard]] StoreTask<T> run_plain_read(PlainBody<T> body);
  [[nodiscard]] StoreTask<void> run_write(Body<void> body);
  template <class T>
  [[nodiscard]] StoreTask<T> run_named_write(std::string_view name, BodyMaker<T> make_body);
  template <class T>
  [[nodiscard]] StoreTask<T> run_named_read(std::string_view name, BodyMaker<T> make_body);

  /// One permit of the main pool, first come, first served; fails with
  /// SemaphoreClosed once the store is closed.
  [[nodiscard]] ferrule::ferrobase::support::Task<
      std::expected<ferrule::ferrobase::support::AsyncHold, ferrule::ferrobase::support::SemaphoreClosed>>
  write_permit();
  /// The commit-barrier step: success at once without a barrier.
  [[nodiscard]] StoreTask<void> await_commit_barrier();
  /// Waits out a retry delay on the awaiting coroutine's executor.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> retry_sleep(std::uint64_t milliseconds);
  /// Unix seconds of the protocol library's clock (rounded toward zero).
  [[nodiscard]] std::int64_t now_secs() const;

  // [SIGNAL KEYS]
  [[nodiscard]] StoreTask<void> identity_write(std::string address, ferrule::ferrobase::store_backend::Key32 key) override;
  [[nodiscard]] StoreTask<void> put_identities_batch(std::vector<ferrule::ferrobase::store_backend::IdentityEntry> entries) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Key32>> get_identity(std::string address) override;
  [[nodiscard]] StoreTask<void> delete_identity(std::string address) override;
  [[nodiscard]] StoreTask<void> delete_identities_batch(std::vector<std::string> addresses) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> get_session(std::string address) override;
  [[nodiscard]] StoreTask<void> session_write(std::string address, ferrule::ferrobase::store_backend::Bytes record) override;
  [[nodiscard]] StoreTask<void> put_sessions_batch(std::vector<ferrule::ferrobase::store_backend::SignalRecordEntry> entries) override;
  [[nodiscard]] StoreTask<std::vector<ferrule::ferrobase::store_backend::SignalRecordEntry>> get_sessions_batch(
      std::vector<std::string> addresses) override;
  [[nodiscard]] StoreTask<void> delete_session(std::string address) override;
  [[nodiscard]] StoreTask<void> delete_sessions_batch(std::vector<std::string> addresses) override;
  [[nodiscard]] StoreTask<bool> has_session(std::string address) override;
  /// user_has_sessions_or_identities.
  [[nodiscard]] StoreTask<bool> get_identities_and_sessions(std::string user) override;
  [[nodiscard]] StoreTask<void> store_prekey(std::uint32_t id, ferrule::ferrobase::store_backend::Bytes record, bool uploaded) override;
  [[nodiscard]] StoreTask<void> store_prekeys_batch(std::vector<ferrule::ferrobase::store_backend::PreKeyEntry> prekeys, bool uploaded) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> get_prekey(std::uint32_t id) override;
  [[nodiscard]] StoreTask<std::vector<ferrule::ferrobase::store_backend::PreKeyEntry>> get_prekeys_batch(std::vector<std::uint32_t> ids) override;
  [[nodiscard]] StoreTask<void> mark_prekeys_uploaded(std::vector<std::uint32_t> ids) override;
  [[nodiscard]] StoreTask<void> remove_prekey(std::uint32_t id) override;
  [[nodiscard]] StoreTask<void> remove_prekeys_batch(std::vector<std::uint32_t> ids) override;
  /// get_max_prekey_id.
  [[nodiscard]] StoreTask<std::uint32_t> query_prekeys() override;
  [[nodiscard]] StoreTask<void> store_signed_prekey(std::uint32_t id, ferrule::ferrobase::store_backend::Bytes record) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> get_signed_prekey(std::uint32_t id) override;
  [[nodiscard]] StoreTask<std::vector<ferrule::ferrobase::store_backend::PreKeyEntry>> get_signed_prekeys() override;
  [[nodiscard]] StoreTask<void> remove_signed_prekey(std::uint32_t id) override;
  [[nodiscard]] StoreTask<void> put_sender_key(std::string name, ferrule::ferrobase::store_backend::Bytes record) override;
  [[nodiscard]] StoreTask<void> put_sender_keys_batch(std::vector<ferrule::ferrobase::store_backend::SignalRecordEntry> entries) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> get_sender_key(std::string name) override;
  [[nodiscard]] StoreTask<void> delete_sender_key(std::string name) override;
  [[nodiscard]] StoreTask<void> delete_sender_keys_batch(std::vector<std::string> names) override;

  // [APP STATE]
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::AppStateSyncKey>> get_app_state_sync_key(
      ferrule::ferrobase::store_backend::Bytes key_id) override;
  [[nodiscard]] StoreTask<void> set_app_state_sync_key(ferrule::ferrobase::store_backend::Bytes key_id, ferrule::ferrobase::store_backend::AppStateSyncKey key) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::HashState>> get_app_state_version(std::string name) override;
  [[nodiscard]] StoreTask<void> delete_app_state_version(std::string name) override;
  [[nodiscard]] StoreTask<void> set_app_state_version(std::string name, ferrule::ferrobase::store_backend::HashState state) override;
  [[nodiscard]] StoreTask<void> put_app_state_mutation_macs(std::string name, std::uint64_t version,
                                              std::vector<ferrule::ferrobase::store_backend::AppStateMutationMac> macs) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> get_app_state_mutation_mac(std::string name,
                                                                              ferrule::ferrobase::store_backend::Bytes index_mac) override;
  [[nodiscard]] StoreTask<std::map<ferrule::ferrobase::store_backend::Key32, ferrule::ferrobase::store_backend::Bytes>> get_app_state_mutation_macs(
      std::string name, std::vector<ferrule::ferrobase::store_backend::Key32> index_macs) override;
  [[nodiscard]] StoreTask<void> delete_app_state_mutation_macs(std::string name, std::vector<ferrule::ferrobase::store_backend::Bytes> index_macs) override;
  [[nodiscard]] StoreTask<void> commit_app_state_patch(std::string name, ferrule::ferrobase::store_backend::HashState state,
                                         std::vector<ferrule::ferrobase::store_backend::Bytes> removed_index_macs,
                                         std::vector<ferrule::ferrobase::store_backend::AppStateMutationMac> added) override;
  [[nodiscard]] StoreTask<void> clear_mutation_macs(std::string name) override;
  /// get_latest_app_state_sync_key_id.
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> list_app_state_sync_keys() override;

  // [PROTOCOL RECORDS]
  [[nodiscard]] StoreTask<std::vector<ferrule::ferrobase::store_backend::SenderKeyDeviceStatus>> get_sender_key_devices(std::string group_jid) override;
  [[nodiscard]] StoreTask<void> set_sender_key_status(std::string group_jid,
                                        std::vector<ferrule::ferrobase::store_backend::SenderKeyDeviceStatus> devices) override;
  [[nodiscard]] StoreTask<void> clear_sender_key_devices(std::string group_jid) override;
  [[nodiscard]] StoreTask<void> delete_sender_key_device_rows(std::vector<std::string> device_jids) override;
  [[nodiscard]] StoreTask<void> clear_all_sender_key_devices() override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::LidPnMappingEntry>> get_pn_for_lid(std::string lid) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::LidPnMappingEntry>> get_lid_for_pn(std::string pn) override;
  [[nodiscard]] StoreTask<void> put_lid_mapping(ferrule::ferrobase::store_backend::LidPnMappingEntry entry) override;
  [[nodiscard]] StoreTask<void> put_lid_mappings(std::vector<ferrule::ferrobase::store_backend::LidPnMappingEntry> entries) override;
  [[nodiscard]] StoreTask<std::vector<ferrule::ferrobase::store_backend::LidPnMappingEntry>> get_all_lid_mappings() override;
  [[nodiscard]] StoreTask<void> save_base_key(std::string address, std::string message_id, ferrule::ferrobase::store_backend::Bytes base_key) override;
  /// has_same_base_key.
  [[nodiscard]] StoreTask<bool> get_base_key(std::string address, std::string message_id, ferrule::ferrobase::store_backend::Bytes base_key) override;
  [[nodiscard]] StoreTask<void> delete_base_key(std::string address, std::string message_id) override;
  [[nodiscard]] StoreTask<std::uint32_t> delete_expired_base_keys(std::int64_t cutoff) override;
  [[nodiscard]] StoreTask<void> put_device_list(ferrule::ferrobase::store_backend::DeviceList list) override;
  [[nodiscard]] StoreTask<void> update_device_lists(std::vector<ferrule::ferrobase::store_backend::DeviceList> lists) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::DeviceList>> get_device_list(std::string user) override;
  [[nodiscard]] StoreTask<std::vector<ferrule::ferrobase::store_backend::DeviceList>> get_device_lists(std::vector<std::string> users) override;
  [[nodiscard]] StoreTask<void> delete_device_list(std::string user) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> get_group_metadata(std::string group_jid) override;
  [[nodiscard]] StoreTask<void> put_group_metadata(std::string group_jid, ferrule::ferrobase::store_backend::Bytes info) override;
  [[nodiscard]] StoreTask<void> delete_group_metadata(std::string group_jid) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::TcTokenEntry>> get_tc_token(std::string jid) override;
  [[nodiscard]] StoreTask<std::vector<std::optional<ferrule::ferrobase::store_backend::TcTokenEntry>>> get_tc_tokens(
      std::vector<std::string> jids) override;
  [[nodiscard]] StoreTask<void> put_tc_token(std::string jid, ferrule::ferrobase::store_backend::TcTokenEntry entry) override;
  [[nodiscard]] StoreTask<void> delete_tc_token(std::string jid) override;
  [[nodiscard]] StoreTask<std::vector<std::string>> get_all_tc_token_jids() override;
  [[nodiscard]] StoreTask<std::uint32_t> delete_expired_tc_tokens(std::int64_t token_cutoff, std::int64_t sender_cutoff) override;
  [[nodiscard]] StoreTask<void> update_tc_token_sender_timestamp(std::string jid, std::int64_t sender_timestamp) override;
  [[nodiscard]] StoreTask<void> store_received_tc_token(std::string jid, ferrule::ferrobase::store_backend::Bytes token,
                                          std::int64_t token_timestamp) override;
  [[nodiscard]] StoreTask<void> store_sent_message(std::string chat_jid, std::string message_id,
                                     ferrule::ferrobase::store_backend::Bytes payload) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> get_sent_message(std::string chat_jid,
                                                                     std::string message_id) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> take_sent_message(std::string chat_jid,
                                                                      std::string message_id) override;
  [[nodiscard]] StoreTask<std::uint32_t> delete_expired_sent_messages(std::int64_t cutoff) override;
  [[nodiscard]] StoreTask<void> store_pending_inbound(std::string chat, std::string sender, std::string id,
                                        ferrule::ferrobase::store_backend::Bytes message) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> get_pending_inbound(std::string chat, std::string sender,
                                                                        std::string id) override;
  [[nodiscard]] StoreTask<void> delete_pending_inbound(std::string chat, std::string sender, std::string id) override;
  [[nodiscard]] StoreTask<std::uint32_t> delete_expired_pending_inbound(std::int64_t cutoff) override;
  [[nodiscard]] StoreTask<void> store_pending_inbound_batch(std::vector<ferrule::ferrobase::store_backend::PendingInboundEntry> entries) override;
  [[nodiscard]] StoreTask<void> delete_pending_inbound_batch(std::vector<ferrule::ferrobase::store_backend::PendingInboundKey> keys) override;

  // [MESSAGE SECRETS]
  [[nodiscard]] StoreTask<void> put_msg_secrets(std::vector<ferrule::ferrobase::store_backend::MessageSecretEntry> entries) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Bytes>> get_msg_secret(std::string chat, std::string sender,
                                                                   std::string msg_id) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::MessageSecret>> get_msg_secrets(std::string chat, std::string sender,
                                                                            std::string msg_id) override;
  [[nodiscard]] StoreTask<std::uint32_t> delete_expired_msg_secrets(std::int64_t cutoff) override;

  // [DEVICE ROW] device_operations.cpp
  [[nodiscard]] StoreTask<void> save_device_data(ferrule::ferrobase::store_backend::Device device) override;
  [[nodiscard]] StoreTask<std::optional<ferrule::ferrobase::store_backend::Device>> load_device_data() override;
  [[nodiscard]] StoreTask<bool> device_exists() override;
  [[nodiscard]] StoreTask<std::int32_t> create_new_device() override;

  // [MAINTENANCE] maintenance_operations.cpp
  [[nodiscard]] StoreTask<std::string> create_snapshot(std::string name, std::optional<std::string> metadata) override;
  [[nodiscard]] StoreTask<ferrule::ferrobase::store_backend::StorageStats> storage_stats() override;
  [[nodiscard]] StoreTask<void> maintenance() override;

 private:
  SqliteStore(StoreParts parts, StoreRuntime runtime);
  /// The named runners; `name` is a static text (kept across suspensions).
  template <class T>
  [[nodiscard]] StoreTask<T> run_named(std::string_view name, BodyMaker<T> make_body, bool with_barrier);
  [[nodiscard]] const std::shared_ptr<shared::BlockingPool>& blocking_pool() const { return runtime_.blocking; }

  std::shared_ptr<shared::ConnectionPool> pool_;
  std::shared_ptr<ferrule::ferrobase::support::AsyncSemaphore> permits_;
  std::shared_ptr<shared::ConnectionPool> read_pool_;  ///< with read_permits_, or both null
  std::shared_ptr<ferrule::ferrobase::support::AsyncSemaphore> read_permits_;
  bool wal_readers_ = false;
  std::shared_ptr<ferrule::ferrobase::store_backend::CommitBarrier> commit_barrier_;
  std::int32_t device_id_ = 1;
  std::string path_;
  bool use_incremental_vacuum_ = false;       ///< maintenance settings, fixed
  std::uint32_t incremental_vacuum_pages_ = 400;  ///< when the store opens
  StoreRuntime runtime_;
};

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_SQLITE_STORE_H
