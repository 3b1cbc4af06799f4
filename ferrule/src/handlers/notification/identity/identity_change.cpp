#include "ferrule/src/handlers/notification/identity/identity_change.h"

#include <optional>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/adapters/cache_adapter.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/notification/devices/device_handling.h"
#include "ferrule/src/handlers/notification/devices/device_records.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::handlers::notification::identity {

namespace {

namespace binary = ferrule::ferrobase::binary;
using binary::JidServer;
using devices::device_log;
using ferrule::client::Client;
using ferrule::handlers::redacted_jid;
using ferrule::handlers::router::NodePtr;

std::optional<Jid> jid_attr(const binary::Node& node, std::string_view key) {
  const auto text = node.attr_str(key);
  if (!text) return std::nullopt;
  auto parsed = Jid::parse(text->view());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

/// Companions forgotten: their sessions, then the user's cached and stored
/// device list.
Task<void> forget_companions(std::shared_ptr<Client> client, Jid contact) {
  const auto registry = devices::client_registry(client);
  if (!registry) {
    // Without a registry only the services' own invalidation is left.
    if (const auto services = client->lifecycle_services()) {
      auto invalidating = services->invalidate_device_cache(client, std::move(contact));
      co_await std::move(invalidating);
    }
    co_return;
  }
  const std::string user = contact.user.str();
  auto finding = devices::get_device_record(*registry, user);
  auto found = co_await std::move(finding);
  if (found) {
    auto clearing = devices::clear_device_record(*registry, user, *found->record);
    co_await std::move(clearing);
  }
  auto invalidating = ferrule::client::device_registry::invalidate_device_cache(*registry, user);
  co_await std::move(invalidating);
}

void publish(const Client& client, Jid jid, std::optional<Jid> lid, bool detected_locally) {
  const auto& bus = client.events();
  if (!bus || !bus->wants(ferrule::events::kIdentityChangeBit)) return;
  ferrule::events::IdentityChange event;
  event.jid = std::move(jid);
  event.lid = std::move(lid);
  event.implicit = detected_locally;
  bus->dispatch(std::move(event));
}

Task<void> reissue_tc_token_task(std::shared_ptr<Client> client, Jid jid, IdentityFollowUps follow_ups) {
  if (!follow_ups.reissue_tc_token) co_return;
  auto reissuing = follow_ups.reissue_tc_token(std::move(client), std::move(jid));
  co_await std::move(reissuing);
}

Task<void> reestablish_session_task(std::shared_ptr<Client> client, Jid jid, IdentityFollowUps follow_ups) {
  if (!follow_ups.reestablish_session) co_return;
  auto ensuring = follow_ups.reestablish_session(std::move(client), std::move(jid));
  const auto ensured = co_await std::move(ensuring);
  if (!ensured) device_log()->warn("Identity change: failed to re-establish session: {}", ensured.error());
}

/// A phone-number (or hosted) JID whose LID the cache knows as that LID
/// with the same device; anything else unchanged.
Task<Jid> resolve_lid_jid(const std::shared_ptr<Client>& client, Jid jid) {
  const auto caches = client->caches();
  if (!caches || !caches->lid_pn) co_return jid;
  if (jid.server != JidServer::Pn && jid.server != JidServer::Hosted) co_return jid;
  auto finding = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, jid.user.view());
  const auto lid = co_await std::move(finding);
  if (!lid) co_return jid;
  auto resolved =
      Jid::with_user_server(lid->view(), jid.server == JidServer::Hosted ? JidServer::HostedLid : JidServer::Lid);
  co_return resolved.with_device(jid.device);
}

/// Deletes the own sender keys of the status broadcast under its chat lock.
Task<void> drop_status_sender_keys(const std::shared_ptr<Client>& client) {
  const auto& signal_cache = client->signal_cache();
  const auto caches = client->caches();
  if (!signal_cache || !caches || !client->persistence()) co_return;
  const auto status = Jid::with_user_server("status", JidServer::Broadcast);
  auto locking = ferrule::client::adapters::cache_adapter::lock_entry(*caches, status);
  const auto held = co_await std::move(locking);
  const auto own = client->persistence()->device_snapshot();
  for (const auto& jid : {own->pn, own->lid}) {
    if (!jid) continue;
    const auto name = ferrule::ferrobase::libsignal::store::SenderKeyName::from_address(
        status, ferrule::ferrobase::libsignal::protocol::with_jid(*jid));
    auto deleting = signal_cache->delete_sender_key(name.text());
    co_await std::move(deleting);
  }
}

}  // namespace

Task<void> handle_identity_change(std::shared_ptr<Client> client, NodePtr node, IdentityFollowUps follow_ups) {
  if (!client || !node) co_return;
  const auto from = jid_attr(*node, "from");
  if (!from) {
    device_log()->warn("Identity change notification missing required 'from' attribute");
    co_return;
  }
  if (from->device != 0) {
    device_log()->debug("Ignoring identity change from companion device {}", redacted_jid(*from));
    co_return;
  }
  if (client->is_own_jid(*from)) {
    device_log()->debug("Ignoring self-primary identity change");
    co_return;
  }
  auto forgetting = forget_companions(client, *from);
  co_await std::move(forgetting);

  auto resolving = resolve_lid_jid(client, *from);
  const Jid resolved = co_await std::move(resolving);
  const auto lid = jid_attr(*node, "lid");
  std::vector<std::string> addresses;
  for (const Jid* jid : {&resolved, &*from, lid ? &*lid : nullptr}) {
    if (jid == nullptr) continue;
    auto text = std::string(ferrule::ferrobase::libsignal::protocol::with_jid(*jid).text());
    if (std::ranges::find(addresses, text) == addresses.end()) addresses.push_back(std::move(text));
  }

  const auto& signal_cache = client->signal_cache();
  const auto& store = client->store();
  bool prior = false;
  if (signal_cache && store) {
    for (std::size_t i = 0; i < addresses.size() && !prior; ++i) {
      auto reading = signal_cache->get_identity(*store, addresses[i]);
      const auto identity = co_await std::move(reading);
      if (!identity) {
        device_log()->warn("Identity change: failed reading stored identity for {}: {}; proceeding with reset",
                           ferrule::handlers::redacted_id(addresses[i]), identity.error().message());
        prior = true;
      } else if (*identity && **identity) {
        prior = true;
      }
    }
  }
  if (!prior) {
    device_log()->info("Identity change for {} (had_prior_identity=false): device record cleared, skipping session reset",
                       redacted_jid(*from));
    co_return;
  }
  device_log()->info("Identity change for {} (had_prior_identity=true): resetting session", redacted_jid(*from));
  const auto caches = client->caches();
  for (const auto& address : addresses) {
    std::optional<ferrule::ferrobase::support::AsyncHold> hold;
    ferrule::cache::LockObject lock;
    if (caches) {
      auto getting = ferrule::client::adapters::cache_adapter::get_or_init(*caches, address);
      lock = co_await std::move(getting);
      auto locking = lock->lock();
      hold.emplace(co_await std::move(locking));
    }
    auto deleting_session = signal_cache->delete_session(address);
    co_await std::move(deleting_session);
    auto deleting_identity = signal_cache->delete_identity(address);
    co_await std::move(deleting_identity);
  }
  auto dropping = drop_status_sender_keys(client);
  co_await std::move(dropping);
  auto persisting = client->persist_signal_state_logged("identity change");
  co_await std::move(persisting);

  if (!devices::is_special_account(*from)) {
    client->runtime()->spawn(reissue_tc_token_task(client, *from, follow_ups), "tc token reissue");
  }
  publish(*client, *from, lid, false);

  if (node->attrs.find("offline") != nullptr && !client->offline_sync_done().load()) {
    device_log()->debug(
        "Identity change for {} arrived during offline resume; deferring session re-establishment to next send",
        redacted_jid(*from));
    co_return;
  }
  client->runtime()->spawn(reestablish_session_task(client, *from, std::move(follow_ups)), "session re-establishment");
}

Task<void> handle_local_identity_change(std::shared_ptr<Client> client, Jid jid, IdentityFollowUps follow_ups) {
  if (!client || jid.device != 0) co_return;
  if (client->is_own_jid(jid)) co_return;
  device_log()->info("Local identity change detected for {}: clearing device record", redacted_jid(jid));
  auto forgetting = forget_companions(client, jid);
  co_await std::move(forgetting);
  if (!devices::is_special_account(jid)) {
    auto reissuing = reissue_tc_token_task(client, jid, std::move(follow_ups));
    co_await std::move(reissuing);
  }
  publish(*client, std::move(jid), std::nullopt, true);
}

}  // namespace ferrule::handlers::notification::identity
