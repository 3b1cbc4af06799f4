// store_backend.h - the protocol store's interface.
//
// The protocol library keeps every persistent state of one account behind
// StoreBackend: the union of five interfaces, in this order:
//
//   SignalKeyStore       30 operations  identities, sessions, pre-keys, sender keys
//   AppSyncStateStore    12 operations  app-state sync keys, hash states, mutation MACs
//   ProtocolRecordStore  40 operations  sender-key devices, LID mapping, base keys,
//                                       device registry, group metadata, tc tokens,
//                                       sent and pending inbound messages
//   MessageSecretStore    5 operations  message secrets
//   DeviceRowStore        7 operations  the account's device row, snapshot, stats,
//                                       maintenance
//
// Callers hold a std::shared_ptr<StoreBackend>, or one narrowed to any of the
// five parts (an implicit shared_ptr conversion): every view reaches the same
// store, which lives until the last handle goes.
//
// Every operation is a coroutine: creating it copies the arguments and does
// nothing else; the work starts when it is first awaited. It completes with
// its result or a StoreError. A row that is not found is never an error:
// optional results are empty, deletes succeed, counts are 0, flags false.
// An empty list given to a batch operation succeeds without touching the
// database. Every operation works on the store's own account only; none
// takes a device id. All operations may be called from any task at once.
//
// Texts: "address" is a Signal ProtocolAddress text, "JID" a rendered user or
// group address, "user part" a JID's user without server and device. Times
// are signed 64-bit Unix seconds. Pre-key ids are unsigned 32-bit.
#ifndef FERRULE_FERROBASE_SRC_STORE_BACKEND_STORE_BACKEND_H
#define FERRULE_FERROBASE_SRC_STORE_BACKEND_STORE_BACKEND_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"

namespace ferrule::ferrobase::store::device {
struct Device;
}  // namespace ferrule::ferrobase::store::device

namespace ferrule::ferrobase::store_backend {

/// The linked device's own record (ferrule/ferrobase/src/store/device/device.h).
using ferrule::ferrobase::store::device::Device;

/// An operation of the store: a coroutine completing with T or a StoreError.
template <class T>
using StoreTask = ferrule::ferrobase::support::Task<StoreResult<T>>;

/// A post-commit durability barrier: awaited by the store after every
/// successful write (and after transactional reads). A failure is reported
/// by the store as Database carrying a CommitBarrierError; the write itself
/// stays committed.
class CommitBarrier {
 public:
  virtual ~CommitBarrier() = default;
  [[nodiscard]] virtual StoreTask<void> wait() = 0;
};

/// Identities, sessions, one-time and signed pre-keys, sender keys.
class SignalKeyStore {
 public:
  virtual ~SignalKeyStore() = default;

  /// Stores the 32-byte identity key of `address` (named write "identity_write").
  [[nodiscard]] virtual StoreTask<void> identity_write(std::string address, Key32 key) = 0;
  /// Stores every entry in one transaction.
  [[nodiscard]] virtual StoreTask<void> put_identities_batch(std::vector<IdentityEntry> entries) = 0;
  /// The stored identity key; a stored key that is not 32 bytes fails with
  /// Validation "identity key for '{address}' has invalid length {n} (expected 32)".
  [[nodiscard]] virtual StoreTask<std::optional<Key32>> get_identity(std::string address) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_identity(std::string address) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_identities_batch(std::vector<std::string> addresses) = 0;

  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> get_session(std::string address) = 0;
  [[nodiscard]] virtual StoreTask<void> session_write(std::string address, Bytes record) = 0;
  [[nodiscard]] virtual StoreTask<void> put_sessions_batch(std::vector<SignalRecordEntry> entries) = 0;
  /// The (address, record) pairs of the addresses that have a session.
  [[nodiscard]] virtual StoreTask<std::vector<SignalRecordEntry>> get_sessions_batch(
      std::vector<std::string> addresses) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_session(std::string address) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_sessions_batch(std::vector<std::string> addresses) = 0;
  [[nodiscard]] virtual StoreTask<bool> has_session(std::string address) = 0;
  /// True when a session, else an identity, exists for any device of `user`.
  [[nodiscard]] virtual StoreTask<bool> get_identities_and_sessions(std::string user) = 0;

  [[nodiscard]] virtual StoreTask<void> store_prekey(std::uint32_t id, Bytes record, bool uploaded) = 0;
  /// Stores every pre-key with the one `uploaded` flag, all or none.
  [[nodiscard]] virtual StoreTask<void> store_prekeys_batch(std::vector<PreKeyEntry> prekeys,
                                                            bool uploaded) = 0;
  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> get_prekey(std::uint32_t id) = 0;
  /// The (id, record) pairs of the ids that exist.
  [[nodiscard]] virtual StoreTask<std::vector<PreKeyEntry>> get_prekeys_batch(
      std::vector<std::uint32_t> ids) = 0;
  [[nodiscard]] virtual StoreTask<void> mark_prekeys_uploaded(std::vector<std::uint32_t> ids) = 0;
  [[nodiscard]] virtual StoreTask<void> remove_prekey(std::uint32_t id) = 0;
  [[nodiscard]] virtual StoreTask<void> remove_prekeys_batch(std::vector<std::uint32_t> ids) = 0;
  /// The highest pre-key id of the account, 0 when there is none.
  [[nodiscard]] virtual StoreTask<std::uint32_t> query_prekeys() = 0;

  [[nodiscard]] virtual StoreTask<void> store_signed_prekey(std::uint32_t id, Bytes record) = 0;
  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> get_signed_prekey(std::uint32_t id) = 0;
  [[nodiscard]] virtual StoreTask<std::vector<PreKeyEntry>> get_signed_prekeys() = 0;
  [[nodiscard]] virtual StoreTask<void> remove_signed_prekey(std::uint32_t id) = 0;

  /// `name` is the sender-key name text (group, ":", sender address).
  [[nodiscard]] virtual StoreTask<void> put_sender_key(std::string name, Bytes record) = 0;
  [[nodiscard]] virtual StoreTask<void> put_sender_keys_batch(std::vector<SignalRecordEntry> entries) = 0;
  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> get_sender_key(std::string name) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_sender_key(std::string name) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_sender_keys_batch(std::vector<std::string> names) = 0;
};

/// App-state sync keys, collection hash states and mutation MACs.
class AppSyncStateStore {
 public:
  virtual ~AppSyncStateStore() = default;

  /// The key, or none when absent or when its stored record does not decode.
  [[nodiscard]] virtual StoreTask<std::optional<AppStateSyncKey>> get_app_state_sync_key(Bytes key_id) = 0;
  [[nodiscard]] virtual StoreTask<void> set_app_state_sync_key(Bytes key_id, AppStateSyncKey key) = 0;
  /// The state, or none when absent or when its stored record does not decode.
  [[nodiscard]] virtual StoreTask<std::optional<HashState>> get_app_state_version(std::string name) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_app_state_version(std::string name) = 0;
  [[nodiscard]] virtual StoreTask<void> set_app_state_version(std::string name, HashState state) = 0;
  /// Stores every pair under `version`, all or none.
  [[nodiscard]] virtual StoreTask<void> put_app_state_mutation_macs(
      std::string name, std::uint64_t version, std::vector<AppStateMutationMac> macs) = 0;
  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> get_app_state_mutation_mac(std::string name,
                                                                                   Bytes index_mac) = 0;
  /// Index MAC to value MAC, for the requested MACs that are stored.
  [[nodiscard]] virtual StoreTask<std::map<Key32, Bytes>> get_app_state_mutation_macs(
      std::string name, std::vector<Key32> index_macs) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_app_state_mutation_macs(std::string name,
                                                                       std::vector<Bytes> index_macs) = 0;
  /// Writes the new state, then removes, then adds, all in one transaction.
  [[nodiscard]] virtual StoreTask<void> commit_app_state_patch(std::string name, HashState state,
                                                               std::vector<Bytes> removed_index_macs,
                                                               std::vector<AppStateMutationMac> added) = 0;
  [[nodiscard]] virtual StoreTask<void> clear_mutation_macs(std::string name) = 0;
  /// The highest-ordered key id whose record decodes, or none.
  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> list_app_state_sync_keys() = 0;
};

/// Sender-key devices, LID mapping, base keys, device registry, group
/// metadata, trusted-contact tokens, sent and pending inbound messages.
class ProtocolRecordStore {
 public:
  virtual ~ProtocolRecordStore() = default;

  [[nodiscard]] virtual StoreTask<std::vector<SenderKeyDeviceStatus>> get_sender_key_devices(
      std::string group_jid) = 0;
  [[nodiscard]] virtual StoreTask<void> set_sender_key_status(std::string group_jid,
                                                              std::vector<SenderKeyDeviceStatus> devices) = 0;
  [[nodiscard]] virtual StoreTask<void> clear_sender_key_devices(std::string group_jid) = 0;
  /// Removes the listed devices from every group of the account.
  [[nodiscard]] virtual StoreTask<void> delete_sender_key_device_rows(std::vector<std::string> device_jids) = 0;
  [[nodiscard]] virtual StoreTask<void> clear_all_sender_key_devices() = 0;

  /// The mapping row of a LID user part.
  [[nodiscard]] virtual StoreTask<std::optional<LidPnMappingEntry>> get_pn_for_lid(std::string lid) = 0;
  /// The most recently updated mapping row of a phone-number user part.
  [[nodiscard]] virtual StoreTask<std::optional<LidPnMappingEntry>> get_lid_for_pn(std::string pn) = 0;
  [[nodiscard]] virtual StoreTask<void> put_lid_mapping(LidPnMappingEntry entry) = 0;
  [[nodiscard]] virtual StoreTask<void> put_lid_mappings(std::vector<LidPnMappingEntry> entries) = 0;
  [[nodiscard]] virtual StoreTask<std::vector<LidPnMappingEntry>> get_all_lid_mappings() = 0;

  [[nodiscard]] virtual StoreTask<void> save_base_key(std::string address, std::string message_id,
                                                      Bytes base_key) = 0;
  /// True when a row exists and its key equals `base_key` byte for byte.
  [[nodiscard]] virtual StoreTask<bool> get_base_key(std::string address, std::string message_id,
                                                     Bytes base_key) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_base_key(std::string address, std::string message_id) = 0;
  /// Deletes the rows written before `cutoff`; returns how many.
  [[nodiscard]] virtual StoreTask<std::uint32_t> delete_expired_base_keys(std::int64_t cutoff) = 0;

  [[nodiscard]] virtual StoreTask<void> put_device_list(DeviceList list) = 0;
  [[nodiscard]] virtual StoreTask<void> update_device_lists(std::vector<DeviceList> lists) = 0;
  [[nodiscard]] virtual StoreTask<std::optional<DeviceList>> get_device_list(std::string user) = 0;
  /// The lists of the users that have one.
  [[nodiscard]] virtual StoreTask<std::vector<DeviceList>> get_device_lists(std::vector<std::string> users) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_device_list(std::string user) = 0;

  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> get_group_metadata(std::string group_jid) = 0;
  [[nodiscard]] virtual StoreTask<void> put_group_metadata(std::string group_jid, Bytes info) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_group_metadata(std::string group_jid) = 0;

  [[nodiscard]] virtual StoreTask<std::optional<TcTokenEntry>> get_tc_token(std::string jid) = 0;
  /// One optional entry per requested JID, in request order.
  [[nodiscard]] virtual StoreTask<std::vector<std::optional<TcTokenEntry>>> get_tc_tokens(
      std::vector<std::string> jids) = 0;
  [[nodiscard]] virtual StoreTask<void> put_tc_token(std::string jid, TcTokenEntry entry) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_tc_token(std::string jid) = 0;
  [[nodiscard]] virtual StoreTask<std::vector<std::string>> get_all_tc_token_jids() = 0;
  /// Deletes the rows whose token half and sender half are both dead.
  [[nodiscard]] virtual StoreTask<std::uint32_t> delete_expired_tc_tokens(std::int64_t token_cutoff,
                                                                          std::int64_t sender_cutoff) = 0;
  /// Moves the own-token send time forward (never back).
  [[nodiscard]] virtual StoreTask<void> update_tc_token_sender_timestamp(std::string jid,
                                                                         std::int64_t sender_timestamp) = 0;
  /// Stores a received token unless the stored one is newer.
  [[nodiscard]] virtual StoreTask<void> store_received_tc_token(std::string jid, Bytes token,
                                                                std::int64_t token_timestamp) = 0;

  [[nodiscard]] virtual StoreTask<void> store_sent_message(std::string chat_jid, std::string message_id,
                                                           Bytes payload) = 0;
  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> get_sent_message(std::string chat_jid,
                                                                         std::string message_id) = 0;
  /// Returns the payload and removes the row, atomically.
  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> take_sent_message(std::string chat_jid,
                                                                          std::string message_id) = 0;
  [[nodiscard]] virtual StoreTask<std::uint32_t> delete_expired_sent_messages(std::int64_t cutoff) = 0;
  [[nodiscard]] virtual StoreTask<void> store_pending_inbound(std::string chat, std::string sender,
                                                              std::string id, Bytes message) = 0;
  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> get_pending_inbound(std::string chat,
                                                                            std::string sender,
                                                                            std::string id) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_pending_inbound(std::string chat, std::string sender,
                                                               std::string id) = 0;
  [[nodiscard]] virtual StoreTask<std::uint32_t> delete_expired_pending_inbound(std::int64_t cutoff) = 0;
  [[nodiscard]] virtual StoreTask<void> store_pending_inbound_batch(std::vector<PendingInboundEntry> entries) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_pending_inbound_batch(std::vector<PendingInboundKey> keys) = 0;
};

/// Message secrets.
class MessageSecretStore {
 public:
  virtual ~MessageSecretStore() = default;

  /// Stores one secret that never expires and has no known message time:
  /// forwards a one-entry list to put_msg_secrets and returns its outcome.
  [[nodiscard]] virtual StoreTask<void> put_msg_secret(std::string chat, std::string sender,
                                                       std::string msg_id, Key32 secret);
  /// Stores or merges every entry in one immediate transaction.
  [[nodiscard]] virtual StoreTask<void> put_msg_secrets(std::vector<MessageSecretEntry> entries) = 0;
  /// The secret alone, as get_msg_secrets reads it.
  [[nodiscard]] virtual StoreTask<std::optional<Bytes>> get_msg_secret(std::string chat, std::string sender,
                                                                       std::string msg_id) = 0;
  [[nodiscard]] virtual StoreTask<std::optional<MessageSecret>> get_msg_secrets(std::string chat,
                                                                                std::string sender,
                                                                                std::string msg_id) = 0;
  /// Deletes the secrets whose deadline is set and not after `cutoff`.
  [[nodiscard]] virtual StoreTask<std::uint32_t> delete_expired_msg_secrets(std::int64_t cutoff) = 0;
};

/// The account's own device row, snapshots, statistics and maintenance.
class DeviceRowStore {
 public:
  virtual ~DeviceRowStore() = default;

  [[nodiscard]] virtual StoreTask<void> save_device_data(Device device) = 0;
  [[nodiscard]] virtual StoreTask<std::optional<Device>> load_device_data() = 0;
  [[nodiscard]] virtual StoreTask<bool> device_exists() = 0;
  /// Creates a fresh device record and its row; returns the row's id.
  [[nodiscard]] virtual StoreTask<std::int32_t> create_new_device() = 0;
  /// Copies the database to a snapshot file beside it (keyed like the store)
  /// and returns the snapshot's path; `metadata` goes to "<snapshot>.json".
  [[nodiscard]] virtual StoreTask<std::string> create_snapshot(std::string name,
                                                               std::optional<std::string> metadata) = 0;
  [[nodiscard]] virtual StoreTask<StorageStats> storage_stats() = 0;
  /// Analysis, checkpoint and optional incremental vacuum.
  [[nodiscard]] virtual StoreTask<void> maintenance() = 0;
};

/// The whole store. Narrow a std::shared_ptr<StoreBackend> to any of its
/// parts by implicit conversion; all views reach the same object.
class StoreBackend : public SignalKeyStore,
                     public AppSyncStateStore,
                     public ProtocolRecordStore,
                     public MessageSecretStore,
                     public DeviceRowStore {
 public:
  ~StoreBackend() override = default;
};

}  // namespace ferrule::ferrobase::store_backend

#endif  // FERRULE_FERROBASE_SRC_STORE_BACKEND_STORE_BACKEND_H
