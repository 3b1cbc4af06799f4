// status_send.cpp - a status update posted to the audience the caller names:
// one sender-key message to the status broadcast address, the key
// distributed to the audience's devices that lack it.
#include <algorithm>
#include <chrono>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/src/client/context/group_info.h"
#include "ferrule/ferrobase/src/stanza/message_id.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/adapters/cache_adapter.h"
#include "ferrule/src/client/adapters/signal_state.h"
#include "ferrule/src/client/builder/client_signal_state_host.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/sender_keys/client_host.h"
#include "ferrule/src/client/sender_keys/own_key_rotation.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/send/encrypt/client_encrypt_resolver.h"
#include "ferrule/src/send/encrypt/group_encrypt.h"
#include "ferrule/src/send/group/device_filters.h"
#include "ferrule/src/send/group/group_send.h"
#include "ferrule/src/send/group/group_services.h"
#include "ferrule/src/send/group/sender_key_bookkeeping.h"
#include "ferrule/src/send/group/status_audience.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"
#include "ferrule/src/send/skdm_targets.h"

namespace ferrule::send::group {

namespace {

using ferrule::client::Client;
using ferrule::client::signal_store::SignalStoreAdapter;
using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::client::context::GroupInfo;
using ferrule::ferrobase::libsignal::core::SignalError;
using ferrule::ferrobase::libsignal::core::SignalErrorKind;
using ferrule::ferrobase::libsignal::store::SenderKeyName;
using ferrule::request::SendError;

const auto& status_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for(kLogTarget);
  return logger;
}
const auto& lid_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::client::lid_pn");
  return logger;
}

std::unexpected<SendError> invalid(std::string what) {
  return std::unexpected(SendError::invalid_request(std::move(what)));
}
std::unexpected<SendError> internal(GeneralError error) {
  return std::unexpected(SendError::internal(std::move(error)));
}

Task<std::expected<encrypt::PreparedGroupStanza, GeneralError>> encrypt_status(
    const std::shared_ptr<Client>& client, const StatusSendRequest& request, const GroupInfo& info,
    const Jid& own_pn, const Jid& own_lid, const Jid& to, const std::string& id, std::vector<Node> children,
    const ferroschema::ADVSignedDeviceIdentity* account, const std::optional<Bytes>& encoded,
    std::optional<std::vector<Jid>> targets, bool resolve_all) {
  encrypt::GroupEncryptRequest encrypt_request;
  encrypt_request.targets = std::move(targets);
  encrypt_request.group = info;
  encrypt_request.own_pn = own_pn;
  encrypt_request.own_lid = own_lid;
  encrypt_request.to = to;
  encrypt_request.id = id;
  encrypt_request.extra_nodes = std::move(children);
  encrypt_request.account = account;
  encrypt_request.encoded_message = encoded;
  encrypt_request.resolve_targets = resolve_all;
  auto adapter = std::make_shared<SignalStoreAdapter>(client->persistence(), client->signal_cache());
  encrypt::SignalStores stores{adapter, adapter, adapter};
  encrypt::ClientEncryptResolver resolver(group_registry(client), {}, {});
  auto encrypting = encrypt::encrypt_group(std::move(encrypt_request), *request.message, *client->runtime(),
                                           std::move(stores), resolver);
  auto encrypted = co_await std::move(encrypting);
  if (!encrypted) co_return std::unexpected(std::move(encrypted).error().error);
  co_return std::move(*encrypted);
}

std::uint64_t unix_seconds_now(const Client& client) {
  const auto& clock = client.clock();
  if (!clock) return 0;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock->system_now().time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

/// The LID of one recipient: its bare form, the known LID of a phone
/// number (device 0), or none (dropped).
Task<std::optional<Jid>> recipient_lid(std::shared_ptr<Client> client, Jid recipient) {
  if (recipient.server == JidServer::Lid) co_return recipient.to_bare();
  const auto caches = client->caches();
  if (!caches || !caches->lid_pn) co_return std::nullopt;
  auto looking = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, recipient.user.view());
  const auto lid = co_await std::move(looking);
  if (!lid) co_return std::nullopt;
  co_return Jid::with_user_server(lid->view(), JidServer::Lid);
}

}  // namespace

std::string_view status_privacy_text(StatusPrivacy privacy) noexcept {
  switch (privacy) {
    case StatusPrivacy::Allowlist:
      return "allowlist";
    case StatusPrivacy::Denylist:
      return "denylist";
    case StatusPrivacy::Contacts:
      break;
  }
  return "contacts";
}

Task<std::expected<StatusPrepared, SendError>> prepare_status_send(StatusSendRequest request) {
  const auto client = request.client;
  if (!client || !request.message || !client->persistence() || !client->signal_cache() ||
      !client->runtime()) {
    co_return internal(
        GeneralError::msg("status send needs a client with its store, Signal cache and runtime"));
  }
  auto registry = group_registry(client);
  const auto topology_sequence = registry.topology ? registry.topology->journal().current() : 0;
  const auto& message = *request.message;

  // Request checks.
  if (auto problem =
          check_status_request(request.recipients, request.extra_nodes, request.message_id, message)) {
    co_return invalid(std::move(*problem));
  }
  const Jid to = status_broadcast_jid();
  const auto device = client->persistence()->device_snapshot();
  if (!device || !device->pn) co_return std::unexpected(SendError::not_logged_in());
  const std::string id = request.message_id ? *request.message_id
                                            : ferrule::ferrobase::stanza::generate_message_id(
                                                  device->pn, unix_seconds_now(*client));
  if (!device->lid) {
    co_return invalid(
        "cannot send status: device has no LID yet. Finish pairing / LID migration before posting status.");
  }
  const Jid own_pn = *device->pn;
  const Jid own_lid = *device->lid;
  if (auto problem = check_status_recipient_servers(request.recipients))
    co_return invalid(std::move(*problem));

  // Recipients to LIDs (positions kept).
  std::vector<std::optional<Jid>> resolved(request.recipients.size());
  for (std::size_t i = 0; i < request.recipients.size(); ++i) {
    auto resolving = recipient_lid(client, request.recipients[i]);
    resolved[i] = co_await std::move(resolving);
    if (!resolved[i] && request.recipients[i].server != JidServer::Lid) {
      lid_log()->debug("resolve_recipient_to_lid: no LID known for {}",
                       ferrule::handlers::redacted_jid(request.recipients[i]));
    }
  }
  auto audience = status_audience(request.recipients, resolved, own_pn, own_lid);
  if (!audience) co_return internal(GeneralError::msg("No valid status recipients after LID resolution"));
  const GroupInfo info = std::move(*audience);

  // Encode once and keep the message for retries.
  std::optional<Bytes> encoded;
  std::optional<ferrule::cache::SentPayload> shared_encoding;
  if (!message.has_message_context_info()) {
    const std::string bytes = ferroschema::encode_message(message);
    encoded = Bytes(bytes.begin(), bytes.end());
    shared_encoding = std::make_shared<const std::vector<std::uint8_t>>(*encoded);
  }
  {
    auto storing = ferrule::send::sent_messages::store(client, to, id, message, shared_encoding);
    co_await std::move(storing);
  }

  // The status chat lock, held to the end of the bookkeeping.
  const std::string chat = to.to_string();
  auto host = ferrule::client::sender_keys::client_sender_key_host(client);
  auto locking = ferrule::client::adapters::cache_adapter::lock_entry(*host.caches, to);
  ferrule::cache::HeldLock lock = co_await std::move(locking);

  // The own sender key: absent means a distribution to all (never rotated for age).
  auto adapter = std::make_shared<SignalStoreAdapter>(client->persistence(), client->signal_cache());
  bool distribute_all = false;
  {
    auto loading = adapter->load_sender_key(SenderKeyName::for_sender_jid(to, own_lid));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return internal(GeneralError::from(std::move(loaded).error()));
    if (!*loaded) {
      auto resetting = ferrule::client::sender_keys::reset_sender_key_device_tracking(host, chat);
      auto reset = co_await std::move(resetting);
      if (!reset) co_return internal(GeneralError::msg(std::move(reset).error()));
      distribute_all = true;
    }
  }

  // Devices and targets, unless the encryption resolves them itself.
  std::optional<std::vector<Jid>> targets;
  if (!distribute_all || request.force_device_refresh) {
    std::vector<Jid> lookup;
    lookup.reserve(info.participants.size());
    for (const auto& member : info.participants) {
      const Jid* pn = ferrule::ferrobase::client::context::lookup(info, member.user.view());
      lookup.push_back(pn != nullptr ? pn->to_bare() : member.to_bare());
    }
    std::expected<std::vector<Jid>, GeneralError> devices = std::vector<Jid>{};
    if (request.force_device_refresh) {
      auto fetching = ferrule::client::device_registry::refresh_devices_authoritative(registry, lookup);
      devices = co_await std::move(fetching);
      if (!devices) co_return internal(std::move(devices).error());
    } else {
      auto fetching = ferrule::client::device_registry::get_user_devices(registry, lookup);
      devices = co_await std::move(fetching);
      if (!devices) {
        status_log()->warn("Failed to resolve devices for SKDM check in {}: {}", chat,
                           devices.error().message());
      }
    }
    if (devices) {
      std::vector<Jid> lid_devices;
      lid_devices.reserve(devices->size());
      for (const auto& device_jid : *devices) {
        lid_devices.push_back(ferrule::ferrobase::client::context::resolve_lid(info, device_jid));
      }
      if (distribute_all) {
        targets = copy_without_self_and_hosted(lid_devices, own_lid);
      } else {
        auto reading = read_sender_key_record(host, chat);
        const auto record = co_await std::move(reading);
        targets = ferrule::send::collect_skdm_targets(chat, lid_devices, *record, own_lid);
      }
      status_log()->debug("Resolved {} status devices needing SKDM for {}", targets->size(), chat);
    }
  }

  // Children: the caller's, then the privacy setting.
  std::vector<Node> children = request.extra_nodes;
  if (status_meta_wanted(message)) {
    children.push_back(
        NodeBuilder("meta").attr("status_setting", status_privacy_text(request.status_setting)).build());
  }

  auto encrypting = encrypt_status(client, request, info, own_pn, own_lid, to, id, children,
                                   device->account.get(), encoded, targets, distribute_all);
  auto encrypted = co_await std::move(encrypting);
  if (!encrypted) {
    const auto* signal = encrypted.error().find<SignalError>();
    if (signal == nullptr || signal->kind() != SignalErrorKind::NoSenderKeyState) {
      co_return internal(std::move(encrypted).error());
    }
    status_log()->warn("No sender key for status broadcast, forcing distribution.");
    auto resetting = ferrule::client::sender_keys::reset_sender_key_device_tracking(host, chat);
    auto reset = co_await std::move(resetting);
    if (!reset) co_return internal(GeneralError::msg(std::move(reset).error()));
    auto again = encrypt_status(client, request, info, own_pn, own_lid, to, id, std::move(children),
                                device->account.get(), encoded, std::nullopt, true);
    encrypted = co_await std::move(again);
    if (!encrypted) co_return internal(std::move(encrypted).error());
  }

  // The whole audience in <participants>.
  Node stanza = std::move(encrypted->node);
  add_audience_entries(stanza, info.participants);

  // The Signal state the encryption advanced is durable before the write.
  {
    auto host_of_state = ferrule::client::builder::ClientSignalStateHost::create(client);
    auto persisting = ferrule::client::adapters::persist_signal_state(host_of_state);
    auto persisted = co_await std::move(persisting);
    if (!persisted) {
      co_return internal(GeneralError::msg("Failed to flush signal cache: " + persisted.error().message()));
    }
  }

  StatusPrepared prepared{.stanza = std::move(stanza),
                          .message_id = id,
                          .to = to,
                          .sender_key_update = std::nullopt,
                          .status_lock = std::move(lock),
                          .message_secret = encrypted->message_secret};
  SenderKeyTrackingUpdate update;
  update.group_key = chat;
  update.skdm_devices = std::move(encrypted->targets);
  update.topology_sequence = topology_sequence;
  update.group = status_routing_record(info);
  update.stale_device_users = std::move(encrypted->resync_users);
  prepared.sender_key_update = std::move(update);
  co_return prepared;
}

Task<std::expected<StatusSent, SendError>> send_status_broadcast(StatusSendRequest request) {
  const auto client = request.client;
  auto preparing = prepare_status_send(std::move(request));
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared).error());
  auto sending = client->send_stanza(std::move(prepared->stanza));
  auto sent = co_await std::move(sending);
  if (!sent) {
    const auto& error = sent.error();
    if (error.kind() == ferrule::request::ClientError::Kind::NotLoggedIn) {
      co_return std::unexpected(SendError::not_logged_in());
    }
    co_return std::unexpected(SendError::client(error));
  }
  auto update = std::move(prepared->sender_key_update);
  std::vector<std::string> stale;
  if (update) stale = std::exchange(update->stale_device_users, {});
  auto recording = finish_group_send(client, std::move(update));
  co_await std::move(recording);
  { auto released = std::move(prepared->status_lock); }
  for (auto& user : stale) {
    auto dropping = invalidate_device_cache(client, std::move(user));
    co_await std::move(dropping);
  }
  co_return StatusSent{.message_id = std::move(prepared->message_id), .to = std::move(prepared->to)};
}

}  // namespace ferrule::send::group
