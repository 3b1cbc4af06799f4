// forwarding_store_backend.h - a StoreBackend that hands every operation
// to another store. Tests derive from it and override the few operations
// they count, hold open or make fail.
#ifndef FERRULE_FERROBASE_SRC_STORE_BACKEND_TESTING_FORWARDING_STORE_BACKEND_H
#define FERRULE_FERROBASE_SRC_STORE_BACKEND_TESTING_FORWARDING_STORE_BACKEND_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"

namespace ferrule::ferrobase::store_backend::testing {

class ForwardingStoreBackend : public StoreBackend {
 public:
  explicit ForwardingStoreBackend(std::shared_ptr<StoreBackend> inner) : inner_(std::move(inner)) {}

  StoreTask<void> identity_write(std::string address, Key32 key) override { return inner_->identity_write(std::move(address), std::move(key)); }
  StoreTask<void> put_identities_batch(std::vector<IdentityEntry> entries) override { return inner_->put_identities_batch(std::move(entries)); }
  StoreTask<std::optional<Key32>> get_identity(std::string address) override { return inner_->get_identity(std::move(address)); }
  StoreTask<void> delete_identity(std::string address) override { return inner_->delete_identity(std::move(address)); }
  StoreTask<void> delete_identities_batch(std::vector<std::string> addresses) override { return inner_->delete_identities_batch(std::move(addresses)); }
  StoreTask<std::optional<Bytes>> get_session(std::string address) override { return inner_->get_session(std::move(address)); }
  StoreTask<void> session_write(std::string address, Bytes record) override { return inner_->session_write(std::move(address), std::move(record)); }
  StoreTask<void> put_sessions_batch(std::vector<SignalRecordEntry> entries) override { return inner_->put_sessions_batch(std::move(entries)); }
  StoreTask<std::vector<SignalRecordEntry>> get_sessions_batch(std::vector<std::string> addresses) override { return inner_->get_sessions_batch(std::move(addresses)); }
  StoreTask<void> delete_session(std::string address) override { return inner_->delete_session(std::move(address)); }
  StoreTask<void> delete_sessions_batch(std::vector<std::string> addresses) override { return inner_->delete_sessions_batch(std::move(addresses)); }
  StoreTask<bool> has_session(std::string address) override { return inner_->has_session(std::move(address)); }
  StoreTask<bool> get_identities_and_sessions(std::string user) override { return inner_->get_identities_and_sessions(std::move(user)); }
  StoreTask<void> store_prekey(std::uint32_t id, Bytes record, bool uploaded) override { return inner_->store_prekey(std::move(id), std::move(record), std::move(uploaded)); }
  StoreTask<void> store_prekeys_batch(std::vector<PreKeyEntry> prekeys, bool uploaded) override { return inner_->store_prekeys_batch(std::move(prekeys), std::move(uploaded)); }
  StoreTask<std::optional<Bytes>> get_prekey(std::uint32_t id) override { return inner_->get_prekey(std::move(id)); }
  StoreTask<std::vector<PreKeyEntry>> get_prekeys_batch(std::vector<std::uint32_t> ids) override { return inner_->get_prekeys_batch(std::move(ids)); }
  StoreTask<void> mark_prekeys_uploaded(std::vector<std::uint32_t> ids) override { return inner_->mark_prekeys_uploaded(std::move(ids)); }
  StoreTask<void> remove_prekey(std::uint32_t id) override { return inner_->remove_prekey(std::move(id)); }
  StoreTask<void> remove_prekeys_batch(std::vector<std::uint32_t> ids) override { return inner_->remove_prekeys_batch(std::move(ids)); }
  StoreTask<std::uint32_t> query_prekeys() override { return inner_->query_prekeys(); }
  StoreTask<void> store_signed_prekey(std::uint32_t id, Bytes record) override { return inner_->store_signed_prekey(std::move(id), std::move(record)); }
  StoreTask<std::optional<Bytes>> get_signed_prekey(std::uint32_t id) override { return inner_->get_signed_prekey(std::move(id)); }
  StoreTask<std::vector<PreKeyEntry>> get_signed_prekeys() override { return inner_->get_signed_prekeys(); }
  StoreTask<void> remove_signed_prekey(std::uint32_t id) override { return inner_->remove_signed_prekey(std::move(id)); }
  StoreTask<void> put_sender_key(std::string name, Bytes record) override { return inner_->put_sender_key(std::move(name), std::move(record)); }
  StoreTask<void> put_sender_keys_batch(std::vector<SignalRecordEntry> entries) override { return inner_->put_sender_keys_batch(std::move(entries)); }
  StoreTask<std::optional<Bytes>> get_sender_key(std::string name) override { return inner_->get_sender_key(std::move(name)); }
  StoreTask<void> delete_sender_key(std::string name) override { return inner_->delete_sender_key(std::move(name)); }
  StoreTask<void> delete_sender_keys_batch(std::vector<std::string> names) override { return inner_->delete_sender_keys_batch(std::move(names)); }
  StoreTask<std::optional<AppStateSyncKey>> get_app_state_sync_key(Bytes key_id) override { return inner_->get_app_state_sync_key(std::move(key_id)); }
  StoreTask<void> set_app_state_sync_key(Bytes key_id, AppStateSyncKey key) override { return inner_->set_app_state_sync_key(std::move(key_id), std::move(key)); }
  StoreTask<std::optional<HashState>> get_app_state_version(std::string name) override { return inner_->get_app_state_version(std::move(name)); }
  StoreTask<void> delete_app_state_version(std::string name) override { return inner_->delete_app_state_version(std::move(name)); }
  StoreTask<void> set_app_state_version(std::string name, HashState state) override { return inner_->set_app_state_version(std::move(name), std::move(state)); }
  StoreTask<void> put_app_state_mutation_macs(std::string name, std::uint64_t version, std::vector<AppStateMutationMac> macs) override { return inner_->put_app_state_mutation_macs(std::move(name), std::move(version), std::move(macs)); }
  StoreTask<std::optional<Bytes>> get_app_state_mutation_mac(std::string name, Bytes index_mac) override { return inner_->get_app_state_mutation_mac(std::move(name), std::move(index_mac)); }
  StoreTask<std::map<Key32, Bytes>> get_app_state_mutation_macs(std::string name, std::vector<Key32> index_macs) override { return inner_->get_app_state_mutation_macs(std::move(name), std::move(index_macs)); }
  StoreTask<void> delete_app_state_mutation_macs(std::string name, std::vector<Bytes> index_macs) override { return inner_->delete_app_state_mutation_macs(std::move(name), std::move(index_macs)); }
  StoreTask<void> commit_app_state_patch(std::string name, HashState state, std::vector<Bytes> removed_index_macs, std::vector<AppStateMutationMac> added) override { return inner_->commit_app_state_patch(std::move(name), std::move(state), std::move(removed_index_macs), std::move(added)); }
  StoreTask<void> clear_mutation_macs(std::string name) override { return inner_->clear_mutation_macs(std::move(name)); }
  StoreTask<std::optional<Bytes>> list_app_state_sync_keys() override { return inner_->list_app_state_sync_keys(); }
  StoreTask<std::vector<SenderKeyDeviceStatus>> get_sender_key_devices(std::string group_jid) override { return inner_->get_sender_key_devices(std::move(group_jid)); }
  StoreTask<void> set_sender_key_status(std::string group_jid, std::vector<SenderKeyDeviceStatus> devices) override { return inner_->set_sender_key_status(std::move(group_jid), std::move(devices)); }
  StoreTask<void> clear_sender_key_devices(std::string group_jid) override { return inner_->clear_sender_key_devices(std::move(group_jid)); }
  StoreTask<void> delete_sender_key_device_rows(std::vector<std::string> device_jids) override { return inner_->delete_sender_key_device_rows(std::move(device_jids)); }
  StoreTask<void> clear_all_sender_key_devices() override { return inner_->clear_all_sender_key_devices(); }
  StoreTask<std::optional<LidPnMappingEntry>> get_pn_for_lid(std::string lid) override { return inner_->get_pn_for_lid(std::move(lid)); }
  StoreTask<std::optional<LidPnMappingEntry>> get_lid_for_pn(std::string pn) override { return inner_->get_lid_for_pn(std::move(pn)); }
  StoreTask<void> put_lid_mapping(LidPnMappingEntry entry) override { return inner_->put_lid_mapping(std::move(entry)); }
  StoreTask<void> put_lid_mappings(std::vector<LidPnMappingEntry> entries) override { return inner_->put_lid_mappings(std::move(entries)); }
  StoreTask<std::vector<LidPnMappingEntry>> get_all_lid_mappings() override { return inner_->get_all_lid_mappings(); }
  StoreTask<void> save_base_key(std::string address, std::string message_id, Bytes base_key) override { return inner_->save_base_key(std::move(address), std::move(message_id), std::move(base_key)); }
  StoreTask<bool> get_base_key(std::string address, std::string message_id, Bytes base_key) override { return inner_->get_base_key(std::move(address), std::move(message_id), std::move(base_key)); }
  StoreTask<void> delete_base_key(std::string address, std::string message_id) override { return inner_->delete_base_key(std::move(address), std::move(message_id)); }
  StoreTask<std::uint32_t> delete_expired_base_keys(std::int64_t cutoff) override { return inner_->delete_expired_base_keys(std::move(cutoff)); }
  StoreTask<void> put_device_list(DeviceList list) override { return inner_->put_device_list(std::move(list)); }
  StoreTask<void> update_device_lists(std::vector<DeviceList> lists) override { return inner_->update_device_lists(std::move(lists)); }
  StoreTask<std::optional<DeviceList>> get_device_list(std::string user) override { return inner_->get_device_list(std::move(user)); }
  StoreTask<std::vector<DeviceList>> get_device_lists(std::vector<std::string> users) override { return inner_->get_device_lists(std::move(users)); }
  StoreTask<void> delete_device_list(std::string user) override { return inner_->delete_device_list(std::move(user)); }
  StoreTask<std::optional<Bytes>> get_group_metadata(std::string group_jid) override { return inner_->get_group_metadata(std::move(group_jid)); }
  StoreTask<void> put_group_metadata(std::string group_jid, Bytes info) override { return inner_->put_group_metadata(std::move(group_jid), std::move(info)); }
  StoreTask<void> delete_group_metadata(std::string group_jid) override { return inner_->delete_group_metadata(std::move(group_jid)); }
  StoreTask<std::optional<TcTokenEntry>> get_tc_token(std::string jid) override { return inner_->get_tc_token(std::move(jid)); }
  StoreTask<std::vector<std::optional<TcTokenEntry>>> get_tc_tokens(std::vector<std::string> jids) override { return inner_->get_tc_tokens(std::move(jids)); }
  StoreTask<void> put_tc_token(std::string jid, TcTokenEntry entry) override { return inner_->put_tc_token(std::move(jid), std::move(entry)); }
  StoreTask<void> delete_tc_token(std::string jid) override { return inner_->delete_tc_token(std::move(jid)); }
  StoreTask<std::vector<std::string>> get_all_tc_token_jids() override { return inner_->get_all_tc_token_jids(); }
  StoreTask<std::uint32_t> delete_expired_tc_tokens(std::int64_t token_cutoff, std::int64_t sender_cutoff) override { return inner_->delete_expired_tc_tokens(std::move(token_cutoff), std::move(sender_cutoff)); }
  StoreTask<void> update_tc_token_sender_timestamp(std::string jid, std::int64_t sender_timestamp) override { return inner_->update_tc_token_sender_timestamp(std::move(jid), std::move(sender_timestamp)); }
  StoreTask<void> store_received_tc_token(std::string jid, Bytes token, std::int64_t token_timestamp) override { return inner_->store_received_tc_token(std::move(jid), std::move(token), std::move(token_timestamp)); }
  StoreTask<void> store_sent_message(std::string chat_jid, std::string message_id, Bytes payload) override { return inner_->store_sent_message(std::move(chat_jid), std::move(message_id), std::move(payload)); }
  StoreTask<std::optional<Bytes>> get_sent_message(std::string chat_jid, std::string message_id) override { return inner_->get_sent_message(std::move(chat_jid), std::move(message_id)); }
  StoreTask<std::optional<Bytes>> take_sent_message(std::string chat_jid, std::string message_id) override { return inner_->take_sent_message(std::move(chat_jid), std::move(message_id)); }
  StoreTask<std::uint32_t> delete_expired_sent_messages(std::int64_t cutoff) override { return inner_->delete_expired_sent_messages(std::move(cutoff)); }
  StoreTask<void> store_pending_inbound(std::string chat, std::string sender, std::string id, Bytes message) override { return inner_->store_pending_inbound(std::move(chat), std::move(sender), std::move(id), std::move(message)); }
  StoreTask<std::optional<Bytes>> get_pending_inbound(std::string chat, std::string sender, std::string id) override { return inner_->get_pending_inbound(std::move(chat), std::move(sender), std::move(id)); }
  StoreTask<void> delete_pending_inbound(std::string chat, std::string sender, std::string id) override { return inner_->delete_pending_inbound(std::move(chat), std::move(sender), std::move(id)); }
  StoreTask<std::uint32_t> delete_expired_pending_inbound(std::int64_t cutoff) override { return inner_->delete_expired_pending_inbound(std::move(cutoff)); }
  StoreTask<void> store_pending_inbound_batch(std::vector<PendingInboundEntry> entries) override { return inner_->store_pending_inbound_batch(std::move(entries)); }
  StoreTask<void> delete_pending_inbound_batch(std::vector<PendingInboundKey> keys) override { return inner_->delete_pending_inbound_batch(std::move(keys)); }
  StoreTask<void> put_msg_secret(std::string chat, std::string sender, std::string msg_id, Key32 secret) override { return inner_->put_msg_secret(std::move(chat), std::move(sender), std::move(msg_id), std::move(secret)); }
  StoreTask<void> put_msg_secrets(std::vector<MessageSecretEntry> entries) override { return inner_->put_msg_secrets(std::move(entries)); }
  StoreTask<std::optional<Bytes>> get_msg_secret(std::string chat, std::string sender, std::string msg_id) override { return inner_->get_msg_secret(std::move(chat), std::move(sender), std::move(msg_id)); }
  StoreTask<std::optional<MessageSecret>> get_msg_secrets(std::string chat, std::string sender, std::string msg_id) override { return inner_->get_msg_secrets(std::move(chat), std::move(sender), std::move(msg_id)); }
  StoreTask<std::uint32_t> delete_expired_msg_secrets(std::int64_t cutoff) override { return inner_->delete_expired_msg_secrets(std::move(cutoff)); }
  StoreTask<std::optional<Device>> load_device_data() override { return inner_->load_device_data(); }
  StoreTask<bool> device_exists() override { return inner_->device_exists(); }
  StoreTask<std::int32_t> create_new_device() override { return inner_->create_new_device(); }
  StoreTask<std::string> create_snapshot(std::string name, std::optional<std::string> metadata) override { return inner_->create_snapshot(std::move(name), std::move(metadata)); }
  StoreTask<StorageStats> storage_stats() override { return inner_->storage_stats(); }
  StoreTask<void> maintenance() override { return inner_->maintenance(); }
  StoreTask<void> save_device_data(Device device) override { return inner_->save_device_data(std::move(device)); }

 protected:
  std::shared_ptr<StoreBackend> inner_;
};

}  // namespace ferrule::ferrobase::store_backend::testing

#endif  // FERRULE_FERROBASE_SRC_STORE_BACKEND_TESTING_FORWARDING_STORE_BACKEND_H
