// group_send.cpp - the group route of the send: the sender-key decision and
// the group encryption, with one recovery from a missing sender key.
#include "ferrule/src/send/group/group_send.h"

#include <algorithm>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/src/cached_records/group_info_from_cached.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/adapters/cache_adapter.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/sender_keys/client_host.h"
#include "ferrule/src/client/sender_keys/own_key_rotation.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/send/encrypt/client_encrypt_resolver.h"
#include "ferrule/src/send/encrypt/group_encrypt.h"
#include "ferrule/src/send/group/device_filters.h"
#include "ferrule/src/send/group/group_metadata_source.h"
#include "ferrule/src/send/group/group_services.h"
#include "ferrule/src/send/group/sender_key_bookkeeping.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"
#include "ferrule/src/send/skdm_targets.h"

namespace ferrule::send::group {

namespace {

using ferrule::client::Client;
using ferrule::client::device_registry::RegistryContext;
using ferrule::client::signal_store::SignalStoreAdapter;
using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::libsignal::core::SignalError;
using ferrule::ferrobase::libsignal::core::SignalErrorKind;
using ferrule::ferrobase::libsignal::store::SenderKeyName;

const auto& group_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for(kLogTarget);
  return logger;
}

/// A group's text as logs show it: the group's own id is no person.
std::string shown(const Jid& jid) {
  return ferrule::handlers::redacted_jid(jid);
}

/// The route's working state.
struct GroupRoute {
  std::shared_ptr<Client> client;
  GroupSendRequest request;
  RegistryContext registry;
  ferrule::client::sender_keys::SenderKeyHost host;
  std::string group_key;
  Jid own_pn;
  Jid own_lid;
  Jid sender;
  std::shared_ptr<const ferroschema::ADVSignedDeviceIdentity> account;
  GroupRecord record;
  std::shared_ptr<const std::vector<Jid>> participants;
  std::optional<Bytes> encoded;
  std::optional<ferrule::cache::HeldLock> lock;

  Task<void> take_lock() {
    if (lock) co_return;
    auto locking = ferrule::client::adapters::cache_adapter::lock_entry(*host.caches, request.group);
    lock.emplace(co_await std::move(locking));
  }
  void release_lock() { lock.reset(); }

  [[nodiscard]] SenderKeyName key_name() const {
    return SenderKeyName::for_sender_jid(request.group, sender);
  }

  Task<std::expected<std::vector<Jid>, GeneralError>> resolve_devices(bool refresh) const {
    auto resolving =
        ferrule::client::device_registry::resolve_group_devices(registry, *record, sender, refresh);
    co_return co_await std::move(resolving);
  }

  [[nodiscard]] ferrule::send::SkdmSources skdm_sources() const {
    ferrule::send::SkdmSources sources;
    if (host.caches) sources.caches = host.caches->sender_keys;
    sources.load_record = ferrule::send::sender_key_loader(host.rows);
    sources.own_account = [pn = own_pn, lid = own_lid] {
      return ferrule::send::OwnAccountJids{.pn = pn, .lid = lid};
    };
    return sources;
  }

  /// The devices and SKDM targets of the memoised resolution, or none when
  /// the devices could not be resolved (logged there).
  Task<std::optional<ferrule::send::SkdmTargets>> resolve_skdm() const {
    const GroupRoute* self = this;
    ferrule::send::DeviceResolver resolver =
        [self]() -> Task<std::expected<ferrule::send::SharedDevices, GeneralError>> {
      auto resolving = self->resolve_devices(false);
      auto devices = co_await std::move(resolving);
      if (!devices) co_return std::unexpected(std::move(devices).error());
      co_return std::make_shared<const std::vector<Jid>>(std::move(*devices));
    };
    auto resolving =
        ferrule::send::resolve_skdm_targets(skdm_sources(), group_key, request.group, sender, resolver);
    co_return co_await std::move(resolving);
  }

  /// The SKDM targets of `devices`: those not recorded as holding the key.
  Task<std::vector<Jid>> targets_from_record(const std::vector<Jid>& devices) const {
    auto reading = read_sender_key_record(host, group_key);
    const auto held = co_await std::move(reading);
    co_return ferrule::send::collect_skdm_targets(group_key, devices, *held, sender);
  }

  Task<void> drop_cached_record() const {
    if (!host.caches || !host.caches->sender_keys) co_return;
    auto dropping = ferrule::sender_key_device_cache::invalidate_group(
        host.caches->sender_keys->sender_key_devices(), group_key);
    co_await std::move(dropping);
  }

  [[nodiscard]] bool all_own(const std::vector<Jid>& devices) const {
    return ferrule::send::device_list::all_own_user(devices, own_pn, own_lid);
  }
};

/// What the own sender key of a group is like.
enum class OwnKey : std::uint8_t { Absent, Present, RotationDue };

/// Loads the own sender-key record of `name` and looks at its newest state
/// only; a record without states counts as present without rotation.
Task<std::expected<OwnKey, GeneralError>> check_own_sender_key(SignalStoreAdapter& stores,
                                                               SenderKeyName name) {
  auto loading = stores.load_sender_key(std::move(name));
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(GeneralError::from(std::move(loaded).error()));
  if (!*loaded) co_return OwnKey::Absent;
  const auto& record = **loaded;
  if (record.states.empty()) co_return OwnKey::Present;
  const auto& newest = record.states.front();
  if (newest.chain_key && newest.chain_key->iteration >= kSenderKeyRotationIteration)
    co_return OwnKey::RotationDue;
  co_return OwnKey::Present;
}

bool is_missing_sender_key(const GeneralError& error) {
  const auto* signal = error.find<SignalError>();
  return signal != nullptr && signal->kind() == SignalErrorKind::NoSenderKeyState;
}

/// One run of the group encryption with `targets` (none: resolve them when
/// `resolve_all`).
Task<std::expected<encrypt::PreparedGroupStanza, GeneralError>> run_encryption(
    GroupRoute& route, std::optional<std::vector<Jid>> targets,
    const std::shared_ptr<const std::vector<Jid>>& devices, bool resolve_all) {
  auto info = ferrule::ferrobase::cached_records::group_info_from_cached(*route.record);
  info.participants = *route.participants;
  encrypt::GroupEncryptRequest request;
  request.targets = std::move(targets);
  request.group = std::move(info);
  request.own_pn = route.own_pn;
  request.own_lid = route.own_lid;
  request.to = route.request.group;
  request.id = route.request.message_id;
  request.extra_nodes = route.request.extra_nodes;
  request.account = route.account.get();
  if (devices)
    request.resolved_devices = std::make_shared<const ferrule::send::ResolvedGroupDevices>(*devices);
  request.edit = route.request.edit;
  request.encoded_message = route.encoded;
  request.resolve_targets = resolve_all;
  request.required = false;

  auto adapter =
      std::make_shared<SignalStoreAdapter>(route.client->persistence(), route.client->signal_cache());
  encrypt::SignalStores stores{adapter, adapter, adapter};
  auto client = route.client;
  encrypt::ClientEncryptResolver resolver(route.registry, {}, {});
  auto encrypting = encrypt::encrypt_group(std::move(request), *route.request.message, *client->runtime(),
                                           std::move(stores), resolver);
  auto encrypted = co_await std::move(encrypting);
  if (!encrypted) co_return std::unexpected(std::move(encrypted).error().error);
  co_return std::move(*encrypted);
}

Task<std::expected<GroupSendOutcome, GeneralError>> run_group_route(GroupRoute& route) {
  const auto topology_sequence = route.registry.topology ? route.registry.topology->journal().current() : 0;
  auto& client = route.client;
  const auto& request = route.request;

  // Group metadata.
  auto reading = group_metadata_cached(client, request.group, request.refresh_group_metadata);
  auto metadata = co_await std::move(reading);
  if (!metadata) co_return std::unexpected(std::move(metadata).error());
  route.record = std::move(*metadata);

  // Own identity, before anything is stored.
  const auto device = client->persistence() ? client->persistence()->device_snapshot() : nullptr;
  if (!device || !device->pn) {
    co_return std::unexpected(GeneralError::from(ferrule::request::ClientError::not_logged_in()));
  }
  if (!device->lid) co_return std::unexpected(GeneralError::msg(kNoLidText));
  route.own_pn = *device->pn;
  route.own_lid = *device->lid;
  route.account = device->account;

  // Encode once, and keep the message for retries.
  std::optional<ferrule::cache::SentPayload> shared_encoding;
  if (!request.message->has_message_context_info()) {
    const std::string bytes = ferroschema::encode_message(*request.message);
    route.encoded = Bytes(bytes.begin(), bytes.end());
    shared_encoding = std::make_shared<const std::vector<std::uint8_t>>(*route.encoded);
  }
  if (!request.skip_sent_record) {
    auto storing = ferrule::send::sent_messages::store(client, request.group, request.message_id,
                                                       *request.message, shared_encoding);
    co_await std::move(storing);
  }

  route.group_key = request.group.to_string();
  const bool lid_group =
      route.record->addressing_mode == ferrule::ferrobase::cached_records::AddressingMode::Lid;
  route.sender = lid_group ? route.own_lid : route.own_pn;

  // The device flag: the group's devices from the server first.
  std::shared_ptr<const std::vector<Jid>> devices;
  if (request.force_device_refresh) {
    auto resolving = route.resolve_devices(true);
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved).error());
    devices = std::make_shared<const std::vector<Jid>>(std::move(*resolved));
  }

  route.participants = ensure_sender_participant(
      std::make_shared<const std::vector<Jid>>(route.record->participants), route.sender);

  auto adapter = std::make_shared<SignalStoreAdapter>(client->persistence(), client->signal_cache());

  // The sender-key state, before and (when it needs work) under the lock.
  bool forced = false;
  {
    auto checking = check_own_sender_key(*adapter, route.key_name());
    auto state = co_await std::move(checking);
    if (!state) co_return std::unexpected(std::move(state).error());
    if (*state != OwnKey::Present) {
      auto locking = route.take_lock();
      co_await std::move(locking);
      auto rechecking = check_own_sender_key(*adapter, route.key_name());
      auto again = co_await std::move(rechecking);
      if (!again) co_return std::unexpected(std::move(again).error());
      if (*again == OwnKey::Present) {
        route.release_lock();
      } else {
        forced = true;
        auto resetting =
            ferrule::client::sender_keys::reset_sender_key_device_tracking(route.host, route.group_key);
        auto reset = co_await std::move(resetting);
        if (!reset) co_return std::unexpected(GeneralError::msg(std::move(reset).error()));
        if (*again == OwnKey::RotationDue) {
          group_log()->info("Periodic sender-key rotation for {} (chain iteration >= {})",
                            shown(request.group), kSenderKeyRotationIteration);
          auto deleting = client->signal_cache()->delete_sender_key(route.key_name().text());
          co_await std::move(deleting);
        }
      }
    }
  }

  // The devices and the distribution targets.
  std::vector<Jid> targets;
  if (forced) {
    if (!devices) {
      auto resolving = route.resolve_devices(false);
      auto resolved = co_await std::move(resolving);
      if (!resolved) co_return std::unexpected(std::move(resolved).error());
      devices = std::make_shared<const std::vector<Jid>>(std::move(*resolved));
    }
    targets = copy_without_self_and_hosted(*devices, route.sender);
  } else {
    bool recheck = true;
    if (devices) {
      auto collecting = route.targets_from_record(*devices);
      targets = co_await std::move(collecting);
    } else {
      auto resolving = route.resolve_skdm();
      auto answer = co_await std::move(resolving);
      if (answer) {
        devices = answer->devices;
        targets = std::move(answer->targets);
      } else {
        recheck = false;
        auto fallback = route.resolve_devices(false);
        auto resolved = co_await std::move(fallback);
        if (!resolved) co_return std::unexpected(std::move(resolved).error());
        devices = std::make_shared<const std::vector<Jid>>(std::move(*resolved));
        auto collecting = route.targets_from_record(*devices);
        targets = co_await std::move(collecting);
      }
    }
    // A distribution to another user's device is decided again under the lock.
    if (recheck && !targets.empty() && !route.all_own(targets)) {
      auto locking = route.take_lock();
      co_await std::move(locking);
      auto dropping = route.drop_cached_record();
      co_await std::move(dropping);
      auto resolving = route.resolve_skdm();
      auto second = co_await std::move(resolving);
      if (second) {
        devices = second->devices;
        targets = std::move(second->targets);
        if (targets.empty() || route.all_own(targets)) route.release_lock();
      }
    }
  }

  // The encryption, and one recovery from a missing sender key.
  auto encrypting = run_encryption(route, targets, devices, forced);
  auto encrypted = co_await std::move(encrypting);
  bool rebuilt = false;
  if (!encrypted) {
    if (!is_missing_sender_key(encrypted.error())) co_return std::unexpected(std::move(encrypted).error());
    group_log()->warn("No sender key for group {}, forcing distribution.", shown(request.group));
    auto locking = route.take_lock();
    co_await std::move(locking);
    auto checking = check_own_sender_key(*adapter, route.key_name());
    auto state = co_await std::move(checking);
    if (!state) co_return std::unexpected(std::move(state).error());
    bool have_targets = false;
    if (*state != OwnKey::Absent) {
      auto dropping = route.drop_cached_record();
      co_await std::move(dropping);
      auto resolving = route.resolve_skdm();
      auto answer = co_await std::move(resolving);
      if (answer) {
        devices = answer->devices;
        targets = std::move(answer->targets);
        forced = false;
        have_targets = true;
      }
    }
    if (!have_targets) {
      auto resetting =
          ferrule::client::sender_keys::reset_sender_key_device_tracking(route.host, route.group_key);
      auto reset = co_await std::move(resetting);
      if (!reset) co_return std::unexpected(GeneralError::msg(std::move(reset).error()));
      if (!devices) {
        auto resolving = route.resolve_devices(false);
        auto resolved = co_await std::move(resolving);
        if (!resolved) co_return std::unexpected(std::move(resolved).error());
        devices = std::make_shared<const std::vector<Jid>>(std::move(*resolved));
      }
      targets = copy_without_self_and_hosted(*devices, route.sender);
      forced = true;
    }
    auto again = run_encryption(route, targets, devices, forced);
    encrypted = co_await std::move(again);
    if (!encrypted) co_return std::unexpected(std::move(encrypted).error());
    rebuilt = true;
  }

  // The outcome.
  auto& prepared = *encrypted;
  GroupSendOutcome outcome;
  outcome.stanza = std::move(prepared.node);
  outcome.phash = std::move(prepared.phash);
  outcome.reached_devices = devices ? devices : std::make_shared<const std::vector<Jid>>();
  outcome.sender = std::move(prepared.sender);
  outcome.message_secret = prepared.message_secret;
  std::vector<Jid> skdm_devices = std::move(prepared.targets);
  if (!rebuilt && (skdm_devices.empty() || route.all_own(skdm_devices))) skdm_devices.clear();
  if (rebuilt || !skdm_devices.empty() || !prepared.resync_users.empty()) {
    SenderKeyTrackingUpdate update;
    update.group_key = route.group_key;
    update.skdm_devices = std::move(skdm_devices);
    update.topology_sequence = topology_sequence;
    update.group = route.record;
    update.stale_device_users = std::move(prepared.resync_users);
    outcome.sender_key_update = std::move(update);
  }
  outcome.group_lock = std::move(route.lock);
  route.lock.reset();
  co_return outcome;
}

}  // namespace

Task<std::expected<GroupSendOutcome, GeneralError>> prepare_group_send(GroupSendRequest request) {
  if (!request.client || !request.message) {
    co_return std::unexpected(GeneralError::msg("group send needs a client and a message"));
  }
  if (!request.client->persistence() || !request.client->signal_cache() || !request.client->runtime()) {
    co_return std::unexpected(
        GeneralError::msg("group send needs the client's store, Signal cache and runtime"));
  }
  GroupRoute route;
  route.client = request.client;
  route.registry = group_registry(request.client);
  route.host = ferrule::client::sender_keys::client_sender_key_host(request.client);
  route.request = std::move(request);
  // Any error leaves through here: the route's lock (if held) goes with it.
  auto running = run_group_route(route);
  co_return co_await std::move(running);
}

Task<void> finish_group_send(std::shared_ptr<Client> client, std::optional<SenderKeyTrackingUpdate> update) {
  if (!client || !update) co_return;
  auto recording = update_sender_key_devices(client, update->group_key, update->skdm_devices,
                                             update->topology_sequence, update->group);
  co_await std::move(recording);
  for (auto& user : update->stale_device_users) {
    auto dropping = invalidate_device_cache(client, std::move(user));
    co_await std::move(dropping);
  }
}

}  // namespace ferrule::send::group
