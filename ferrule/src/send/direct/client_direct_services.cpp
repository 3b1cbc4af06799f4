// client_direct_services.cpp - the direct-message route's services over the
// client's own parts.
#include "ferrule/src/send/direct/client_direct_services.h"

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_prop_keys.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_resolution/direct_devices.h"
#include "ferrule/src/client/lid_pn/lid_pn_client.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"
#include "ferrule/src/client/sessions/session_establisher.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/send/encrypt/client_encrypt_resolver.h"
#include "ferrule/src/send/sent_messages/sent_messages.h"

namespace ferrule::send::direct {
namespace {

using ferrule::client::Client;
using WeakClient = std::weak_ptr<Client>;
using ferrule::client::device_registry::RegistryContext;

/// What the services share; the client is held weakly (the services are
/// kept by the client).
struct Shared {
  WeakClient client;
  RegistryContext registry;  // without its client: set per call
  std::weak_ptr<ferrule::client::lid_pn::LidPnMapping> mapping;
  std::shared_ptr<ferrule::client::sessions::InflightSessions> inflight;
  std::shared_ptr<const ferrule::client::device_resolution::DmDeviceResolution> memo;
  std::function<Task<void>(std::vector<Jid>)> refresh_device_lists;
  std::function<void(const Jid&)> identity_changed;

  [[nodiscard]] RegistryContext registry_for(std::shared_ptr<Client> held) const {
    RegistryContext context = registry;
    context.client = std::move(held);
    return context;
  }
};

Task<std::optional<std::string>> lid_for_phone(std::shared_ptr<const Shared> shared, std::string phone) {
  if (const auto mapping = shared->mapping.lock()) {
    auto looking = mapping->lid_for_phone(std::move(phone));
    co_return co_await std::move(looking);
  }
  const auto client = shared->client.lock();
  const auto caches = client ? client->caches() : nullptr;
  if (!caches || !caches->lid_pn) co_return std::nullopt;
  auto looking = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, phone);
  auto lid = co_await std::move(looking);
  if (!lid) co_return std::nullopt;
  co_return std::string(lid->view());
}

Task<Jid> resolve_lid_jid(WeakClient weak, Jid jid) {
  const auto client = weak.lock();
  if (!client) co_return jid;
  auto resolving = ferrule::send::sent_messages::resolve_lid_jid(*client, std::move(jid));
  co_return co_await std::move(resolving);
}

Task<std::optional<Jid>> cached_counterpart(WeakClient weak, Jid jid) {
  const auto client = weak.lock();
  if (!client) co_return std::nullopt;
  auto looking = ferrule::send::sent_messages::cached_counterpart_jid(*client, std::move(jid));
  co_return co_await std::move(looking);
}

Task<std::expected<std::vector<LearntLid>, std::string>> query_lid(WeakClient weak, Jid phone) {
  const auto client = weak.lock();
  if (!client) co_return std::unexpected(std::string("client is gone"));
  auto querying = ferrule::client::lid_pn::query_lids(client, std::vector<Jid>{std::move(phone)});
  auto pairs = co_await std::move(querying);
  if (!pairs) co_return std::unexpected(std::move(pairs).error());
  std::vector<LearntLid> out;
  out.reserve(pairs->size());
  for (auto& pair : *pairs) out.push_back(LearntLid{.lid = std::move(pair.lid), .phone = std::move(pair.phone)});
  co_return out;
}

Task<std::expected<void, std::string>> record_lid(std::weak_ptr<ferrule::client::lid_pn::LidPnMapping> weak,
                                                  LearntLid pair) {
  const auto mapping = weak.lock();
  if (!mapping) co_return std::unexpected(std::string("no LID mapping"));
  auto adding = mapping->add_mapping(std::move(pair.lid), std::move(pair.phone),
                                     ferrule::client::lid_pn::LearningSource::Usync);
  auto added = co_await std::move(adding);
  if (!added) co_return std::unexpected(added.error().to_string());
  co_return std::expected<void, std::string>{};
}

Task<bool> lid_addressing_enabled(WeakClient weak) {
  const auto client = weak.lock();
  if (!client || !client->ab_props()) co_return false;
  auto reading = client->ab_props()->get_bool(ferrule::ferrobase::store::ab_props::keys::kLidOneOnOneMigrationEnabled);
  co_return co_await std::move(reading);
}

Task<std::expected<std::shared_ptr<const ferrule::send::ResolvedDevices>, GeneralError>> resolve_devices(
    std::shared_ptr<const Shared> shared, Jid to, Jid recipient, Jid own_pn, std::optional<Jid> own_lid, bool force) {
  const auto client = shared->client.lock();
  if (!client) co_return std::unexpected(GeneralError::msg("client is gone"));
  auto resolving = ferrule::client::device_resolution::resolve_direct_devices(
      shared->registry_for(client), *shared->memo, std::move(to), std::move(recipient), std::move(own_pn),
      std::move(own_lid), force);
  co_return co_await std::move(resolving);
}

Task<std::expected<void, std::string>> persist_signal_state(WeakClient weak) {
  const auto client = weak.lock();
  if (!client) co_return std::unexpected(std::string("client is gone"));
  auto writing = client->write_signal_state();
  co_return co_await std::move(writing);
}

Task<std::expected<void, GeneralError>> ensure_sessions(std::shared_ptr<const Shared> shared, std::vector<Jid> devices) {
  const auto client = shared->client.lock();
  if (!client || !client->persistence() || !client->signal_cache()) {
    co_return std::unexpected(GeneralError::msg("session establishment is not available in this client"));
  }
  ferrule::client::signal_store::SignalStoreAdapter stores(client->persistence(), client->signal_cache());
  ferrule::ferrobase::libsignal::core::OsRandom random;
  ferrule::client::sessions::SessionHooks hooks;
  const WeakClient weak = client;
  hooks.persist_signal_state = [weak] { return persist_signal_state(weak); };
  hooks.refresh_device_lists = shared->refresh_device_lists;
  hooks.identity_changed = shared->identity_changed;
  ferrule::client::sessions::SessionEstablisher establisher(client, {stores, stores, random}, shared->inflight,
                                                            std::move(hooks));
  auto ensuring = establisher.ensure_sessions_for_send(std::move(devices));
  auto ensured = co_await std::move(ensuring);
  if (!ensured) co_return std::unexpected(GeneralError::from(std::move(ensured).error()));
  co_return std::expected<void, GeneralError>{};
}

}  // namespace

std::shared_ptr<const DirectSendServices> client_direct_services(const std::shared_ptr<Client>& client,
                                                                 ClientDirectParts parts) {
  if (!client) return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->client = client;
  shared->registry = std::move(parts.registry);
  shared->registry.client.reset();
  shared->mapping = parts.mapping;
  shared->inflight = parts.inflight ? std::move(parts.inflight)
                                    : ferrule::client::sessions::InflightSessions::create(client->runtime());
  shared->memo = std::make_shared<const ferrule::client::device_resolution::DmDeviceResolution>(
      parts.dm_cache_capacity, parts.dm_cache_enabled);
  shared->refresh_device_lists = std::move(parts.refresh_device_lists);
  shared->identity_changed = std::move(parts.identity_changed);
  std::shared_ptr<const Shared> view = shared;

  auto services = std::make_shared<DirectSendServices>();
  const WeakClient weak = client;
  services->lid_for_phone = [view](std::string phone) { return lid_for_phone(view, std::move(phone)); };
  services->resolve_lid_jid = [weak](Jid jid) { return resolve_lid_jid(weak, std::move(jid)); };
  services->cached_counterpart = [weak](Jid jid) { return cached_counterpart(weak, std::move(jid)); };
  if (parts.mapping) {
    services->query_lid = [weak](Jid phone) { return query_lid(weak, std::move(phone)); };
    services->record_lid = [mapping = view->mapping](LearntLid pair) { return record_lid(mapping, std::move(pair)); };
  }
  services->lid_addressing_enabled = [weak] { return lid_addressing_enabled(weak); };
  services->resolve_devices = [view](Jid to, Jid recipient, Jid own_pn, std::optional<Jid> own_lid, bool force) {
    return resolve_devices(view, std::move(to), std::move(recipient), std::move(own_pn), std::move(own_lid), force);
  };
  services->ensure_sessions = [view](std::vector<Jid> devices) { return ensure_sessions(view, std::move(devices)); };
  services->runtime = client->runtime();
  services->resolver = [view]() -> std::shared_ptr<ferrule::send::encrypt::EncryptResolver> {
    const auto held = view->client.lock();
    if (!held) return nullptr;
    return std::make_shared<ferrule::send::encrypt::ClientEncryptResolver>(
        view->registry_for(held), ferrule::client::sessions::PrekeyChecks{}, view->identity_changed);
  };
  services->stores = [weak]() -> ferrule::send::encrypt::SignalStores {
    const auto held = weak.lock();
    if (!held || !held->persistence() || !held->signal_cache()) return {};
    auto adapter =
        std::make_shared<ferrule::client::signal_store::SignalStoreAdapter>(held->persistence(), held->signal_cache());
    return ferrule::send::encrypt::SignalStores{adapter, adapter, adapter};
  };
  return services;
}

}  // namespace ferrule::send::direct
