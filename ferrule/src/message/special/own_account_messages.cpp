// own_account_messages.cpp - app-state keys, key requests, LID migration
// mappings, peer-data answers and history-sync announcements from the own
// devices.
#include "ferrule/src/message/special/own_account_messages.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/store/ab_props/ab_prop_keys.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/ferroschema/proto/records.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/history_sync/history_sync_task.h"
#include "ferrule/src/history_sync/protocol_receipt.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::message::special {

namespace {

using ferrule::ferrobase::stanza::LearningSource;
using ferrule::ferroschema::Message;

std::shared_ptr<spdlog::logger> oam_receive_log() { return ferrule::ferrobase::support::logger_for("ferrule::message::receive"); }
std::shared_ptr<spdlog::logger> oam_special_log() { return ferrule::ferrobase::support::logger_for("ferrule::message::special"); }
std::shared_ptr<spdlog::logger> oam_app_state_log() { return ferrule::ferrobase::support::logger_for("Client/AppState"); }
std::shared_ptr<spdlog::logger> oam_lid_log() { return ferrule::ferrobase::support::logger_for("ferrule::client::lid_pn"); }
std::shared_ptr<spdlog::logger> oam_history_log() { return ferrule::ferrobase::support::logger_for("ferrule::history_sync"); }

/// "[0a, ff, 03]": a key id as the store error line prints it.
std::string key_id_text(const KeyId& id) {
  std::string out = "[";
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{:02x}", id[i]);
  }
  out += "]";
  return out;
}

KeyId bytes_of(const std::string& text) { return KeyId(text.begin(), text.end()); }

Task<void> apply_key_share(ClientPtr client, const ferrule::ferroschema::AppStateSyncKeyShare& share,
                           const MessageInfo& info) {
  const auto store = client->store();
  const auto state = OwnAccountState::of(client);
  const int total = share.keys_size();
  if (static_cast<std::size_t>(total) > kMaxSharedKeys) {
    oam_special_log()->warn("[msg:{}] App state key share holds {} keys; only the first {} are read", info.id, total,
                        kMaxSharedKeys);
  }
  const int count = std::min(total, static_cast<int>(kMaxSharedKeys));
  std::uint32_t stored = 0;
  std::uint32_t failed = 0;
  std::vector<KeyId> arrived;
  for (int i = 0; i < count; ++i) {
    const auto& key = share.keys(i);
    if (!key.has_key_id() || !key.key_id().has_key_id() || !key.has_key_data() ||
        !key.key_data().has_key_data() || !key.key_data().has_fingerprint()) {
      continue;
    }
    KeyId id = bytes_of(key.key_id().key_id());
    const auto& data = key.key_data().key_data();
    if (id.empty() || id.size() > kMaxKeyIdBytes || data.size() != kSyncKeyDataBytes) {
      oam_special_log()->warn("[msg:{}] Skipping app state sync key with a {}-byte id and {}-byte data", info.id,
                          id.size(), data.size());
      continue;
    }
    ferrule::ferrobase::store_backend::AppStateSyncKey record;
    record.key_data.assign(data.begin(), data.end());
    const std::string fingerprint = key.key_data().fingerprint().SerializeAsString();
    record.fingerprint.assign(fingerprint.begin(), fingerprint.end());
    record.timestamp = key.key_data().has_timestamp() ? key.key_data().timestamp() : 0;
    if (!store) {
      ++failed;
      oam_special_log()->error("Failed to store app state sync key {}: {}", key_id_text(id), "no store");
      continue;
    }
    auto writing = store->set_app_state_sync_key(id, std::move(record));
    auto written = co_await std::move(writing);
    if (written) {
      ++stored;
      arrived.push_back(std::move(id));
    } else {
      ++failed;
      oam_special_log()->error("Failed to store app state sync key {}: {}", key_id_text(id), written.error().to_string());
    }
  }
  if (!arrived.empty()) {
    auto forgetting = state->forget_requested(std::move(arrived));
    co_await std::move(forgetting);
  }
  if (stored > 0 || failed > 0) {
    oam_app_state_log()->info("Processed app state key share: {} stored, {} failed.", stored, failed);
  }
  if (stored > 0) state->mark_app_state_keys_present();
}

PendingKeyRequest note_key_request(const ferrule::ferroschema::AppStateSyncKeyRequest& request,
                                   const MessageInfo& info) {
  PendingKeyRequest pending;
  pending.requester = info.source.sender;
  const int total = request.key_ids_size();
  if (static_cast<std::size_t>(total) > kMaxRequestedKeys) {
    oam_special_log()->warn("[msg:{}] App state key request names {} keys; only the first {} are answered", info.id,
                        total, kMaxRequestedKeys);
  }
  const int count = std::min(total, static_cast<int>(kMaxRequestedKeys));
  pending.key_ids.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto& id = request.key_ids(i);
    if (!id.has_key_id() || id.key_id().size() > kMaxKeyIdBytes) {
      pending.key_ids.emplace_back(std::nullopt);
    } else {
      pending.key_ids.emplace_back(bytes_of(id.key_id()));
    }
  }
  return pending;
}

Task<void> apply_lid_migration(ClientPtr client, const ferrule::ferroschema::LidMigrationMappingSyncMessage& sync,
                               const MessageInfo& info) {
  const auto& services = OwnAccountState::of(client)->services();
  if (!sync.has_encoded_mapping_payload()) {
    oam_lid_log()->warn("lid_migration_mapping_sync without payload");
    co_return;
  }
  ferrule::ferroschema::LidMigrationMappingPayload payload;
  if (!payload.ParseFromString(sync.encoded_mapping_payload())) {
    oam_lid_log()->warn("Failed to decode LID migration mapping payload: {}", "malformed protobuf");
    co_return;
  }
  const int total = payload.mappings_size();
  if (static_cast<std::size_t>(total) > kMaxMigrationMappings) {
    oam_lid_log()->warn("LID migration mapping payload holds {} mappings; only the first {} are applied", total,
                    kMaxMigrationMappings);
  }
  const int count = std::min(total, static_cast<int>(kMaxMigrationMappings));
  std::vector<MigrationPair> latest;
  std::vector<MigrationPair> assigned;
  for (int i = 0; i < count; ++i) {
    const auto& mapping = payload.mappings(i);
    const bool use_latest = mapping.has_latest_lid() && mapping.latest_lid() != 0;
    const std::uint64_t lid = use_latest ? mapping.latest_lid() : mapping.assigned_lid();
    const std::uint64_t phone = mapping.pn();
    if (phone == 0 || lid == 0) {
      oam_lid_log()->warn("Skipping migration mapping with zero pn/lid");
      continue;
    }
    (use_latest ? latest : assigned).push_back({std::to_string(lid), std::to_string(phone)});
  }
  const std::pair<std::vector<MigrationPair>*, LearningSource> groups[] = {
      {&latest, LearningSource::MigrationSyncLatest}, {&assigned, LearningSource::MigrationSyncOld}};
  for (const auto& [pairs, source] : groups) {
    if (pairs->empty()) continue;
    if (!services.apply_migration_pairs) {
      oam_lid_log()->warn("[msg:{}] No LID mapping to apply {} migration pairs to", info.id, pairs->size());
      continue;
    }
    auto applying = services.apply_migration_pairs(client, info.source.sender, std::move(*pairs), source);
    const bool applied = co_await std::move(applying);
    if (!applied) oam_lid_log()->warn("[msg:{}] LID migration mappings were refused", info.id);
  }

  // The account's one-to-one chats move to the LID once the phone says so.
  const auto persistence = client->persistence();
  if (!persistence) co_return;
  const auto device = persistence->device_snapshot();
  if (!device || device->lid_migrated) co_return;
  auto reading = client->ab_prop_flag(ferrule::ferrobase::store::ab_props::keys::kLidOneOnOneMigrationEnabled);
  const auto enabled = co_await std::move(reading);
  if (!enabled.value_or(false)) co_return;
  oam_lid_log()->info("Account is 1:1-LID-migrated (primary mapping sync)");
  auto modifying = persistence->modify_device(ferrule::ferrobase::store::device::SetLidMigrated{true});
  co_await std::move(modifying);
}

Task<void> send_hist_sync_receipt(ClientPtr client, std::string message_id) {
  const auto& services = OwnAccountState::of(client)->services();
  if (services.send_hist_sync_receipt) {
    auto sending = services.send_hist_sync_receipt(client, std::move(message_id));
    co_await std::move(sending);
    co_return;
  }
  auto sending = ferrule::history_sync::send_protocol_receipt(client, std::move(message_id), "hist_sync");
  const bool sent = co_await std::move(sending);
  (void)sent;
}

Task<void> apply_history_notification(ClientPtr client, LiftedNotification lifted, const MessageInfo& info) {
  const std::string message_id = info.id;
  auto task = ferrule::history_sync::make_task(*lifted.notification, lifted.inline_payload, message_id);
  const auto type_text = ferrule::history_sync::sync_type_debug(task.notification.sync_type);
  if (client->expected_disconnect() || !client->is_running()) {
    oam_history_log()->debug("Dropping history sync {} during shutdown (Type: {})", message_id, type_text);
    co_return;
  }
  if (ferrule::history_sync::skip_history_sync(*client)) {
    oam_history_log()->debug("Skipping history sync for message {} (Type: {})", message_id, type_text);
    auto confirming = send_hist_sync_receipt(client, message_id);
    co_await std::move(confirming);
    co_return;
  }
  if (const auto policy = ferrule::history_sync::admission_policy(*client)) {
    if (policy(ferrule::history_sync::admission_summary(task))) {
      oam_history_log()->debug("Rejecting history sync {} by admission policy (Type: {})", message_id, type_text);
      auto confirming = send_hist_sync_receipt(client, message_id);
      co_await std::move(confirming);
      co_return;
    }
  }
  auto queueing = ferrule::history_sync::enqueue_history_sync(client, std::move(task));
  auto queued = co_await std::move(queueing);
  if (queued) co_return;
  if (client->expected_disconnect() || !client->is_running()) {
    oam_history_log()->debug("Dropping history sync task during shutdown: {}", queued.error().message());
  } else {
    oam_history_log()->error("Failed to enqueue history sync task: {}", queued.error().message());
  }
}

}  // namespace

bool from_own_device(const ferrule::client::Client& client, const MessageInfo& info) {
  if (!info.source.is_from_me) return false;
  const auto own_pn = client.own_pn();
  if (!own_pn) return false;
  return is_own_address(info.source.sender, *own_pn, client.own_lid());
}

Task<std::optional<PendingKeyRequest>> apply_own_account_messages(ClientPtr client, const Message& message,
                                                                  InfoPtr info,
                                                                  std::optional<LiftedNotification> lifted) {
  std::optional<PendingKeyRequest> pending;
  if (!client || !info) co_return pending;
  const bool own = from_own_device(*client, *info);
  const auto sender_text = [&] { return ferrule::handlers::redacted_jid(info->source.sender); };

  if (message.has_protocol_message()) {
    const auto& protocol = message.protocol_message();
    if (protocol.has_app_state_sync_key_share()) {
      if (!own) {
        oam_receive_log()->warn("[msg:{}] Dropping app_state_sync_key_share from non-self sender {}", info->id,
                            sender_text());
      } else {
        auto applying = apply_key_share(client, protocol.app_state_sync_key_share(), *info);
        co_await std::move(applying);
      }
    }
    if (protocol.has_app_state_sync_key_request()) {
      if (!own) {
        oam_receive_log()->warn("[msg:{}] Dropping app_state_sync_key_request from non-self sender {}", info->id,
                            sender_text());
      } else {
        pending = note_key_request(protocol.app_state_sync_key_request(), *info);
      }
    }
    if (protocol.has_lid_migration_mapping_sync_message()) {
      if (!own) {
        oam_receive_log()->warn("[msg:{}] Dropping lid_migration_mapping_sync from non-self sender {}", info->id,
                            sender_text());
      } else {
        auto applying = apply_lid_migration(client, protocol.lid_migration_mapping_sync_message(), *info);
        co_await std::move(applying);
      }
    }
    if (protocol.has_peer_data_operation_request_response_message() && own) {
      const auto& services = OwnAccountState::of(client)->services();
      if (services.handle_pdo_response) {
        auto response = std::make_shared<const ferrule::ferroschema::PeerDataOperationRequestResponseMessage>(
            protocol.peer_data_operation_request_response_message());
        auto handling = services.handle_pdo_response(client, std::move(response), info);
        co_await std::move(handling);
      }
    }
  }

  if (lifted && lifted->notification) {
    if (!own) {
      oam_receive_log()->warn("[msg:{}] Dropping history_sync_notification from non-self sender {}", info->id,
                          sender_text());
    } else {
      auto applying = apply_history_notification(client, std::move(*lifted), *info);
      co_await std::move(applying);
    }
  }
  co_return pending;
}

}  // namespace ferrule::message::special
