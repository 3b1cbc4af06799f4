// lid_pn_client.cpp - the mapping's dependencies taken from a client.
#include "ferrule/src/client/lid_pn/lid_pn_client.h"

#include <fmt/format.h>

#include <utility>

#include "ferrule/ferrobase/src/iq/usync/usync_query.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_prop_keys.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::lid_pn {

namespace {

namespace usync = ferrule::ferrobase::iq::usync;
using ferrule::ferrobase::binary::JidServer;

bool on_phone_server(const Jid& jid) noexcept { return jid.server == JidServer::Pn || jid.server == JidServer::Hosted; }
bool on_lid_server(const Jid& jid) noexcept { return jid.server == JidServer::Lid || jid.server == JidServer::HostedLid; }

/// Runs `task` while keeping the client alive.
Task<void> holding_client(std::shared_ptr<Client> keep, Task<void> task) {
  co_await std::move(task);
  keep.reset();
}

Task<bool> ready(bool value) { co_return value; }

Task<bool> read_flag(std::shared_ptr<ferrule::ferrobase::store::ab_props::AbProps> props,
                     ferrule::ferrobase::store::ab_props::AbPropKey key) {
  co_return co_await props->get_bool(key);
}

}  // namespace

ferrule::ferrobase::iq::InfoQuery build_lid_query(std::span<const Jid> phones, std::string_view sid) {
  usync::UsyncQuery query;
  query.protocols.push_back(usync::UsyncProtocol::of(usync::UsyncProtocolResultTag::Lid));
  query.mode = usync::UsyncMode::Query;
  query.context = usync::UsyncContext::Background;
  for (const auto& phone : phones) {
    usync::UsyncUser user;
    user.jid = phone.to_bare();
    query.users.push_back(std::move(user));
  }
  return usync::build_query_node(query, sid);
}

std::vector<LidPnPair> lid_pairs_of(const usync::UsyncResponse& answer) {
  std::vector<LidPnPair> pairs;
  for (const auto& user : answer.users) {
    if (!user.jid || !on_phone_server(*user.jid) || user.jid->user.empty()) continue;
    const auto* result = user.first(usync::UsyncProtocolResultTag::Lid);
    if (result == nullptr || result->error) continue;
    const auto* lid = result->get<usync::UsyncLidResult>();
    if (lid == nullptr || !lid->lid || !on_lid_server(*lid->lid) || lid->lid->user.empty()) continue;
    pairs.push_back(LidPnPair{lid->lid->user.str(), user.jid->user.str()});
  }
  return pairs;
}

Task<std::expected<std::vector<LidPnPair>, std::string>> query_lids(std::shared_ptr<Client> client,
                                                                   std::vector<Jid> phones) {
  using Result = std::expected<std::vector<LidPnPair>, std::string>;
  const std::string id = client->generate_request_id();
  auto query = build_lid_query(phones, id);
  auto sending = client->send_iq(id, IqBody(std::move(query)));
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(answer.error().message());
  if (!*answer) co_return std::unexpected(std::string("empty answer"));
  auto parsed = usync::parse_response(**answer);
  if (!parsed) co_return std::unexpected(parsed.error().message());
  co_return Result(lid_pairs_of(*parsed));
}

std::shared_ptr<LidPnMapping> make_client_mapping(const std::shared_ptr<Client>& client,
                                                  std::shared_ptr<ferrule::client::device_topology::DeviceTopology> topology) {
  if (!client || !client->store() || !client->signal_cache() || !topology) return nullptr;
  LidPnDeps deps;
  const auto caches = client->caches();
  deps.pairs = caches && caches->lid_pn ? caches->lid_pn : ferrule::cache::new_lid_pn_caches({}, nullptr);
  if (caches) deps.session_locks = caches->session_locks;
  deps.store = client->store();
  deps.signal_cache = client->signal_cache();
  deps.topology = std::move(topology);
  deps.clock = client->clock();
  const std::weak_ptr<Client> weak = client;
  deps.spawn = [weak](Task<void> task, std::string_view name) {
    auto held = weak.lock();
    if (!held || !held->runtime()) return;
    auto runtime = held->runtime();
    runtime->spawn(holding_client(std::move(held), std::move(task)), name);
  };
  deps.query_lids = [weak](std::vector<Jid> phones) -> Task<std::expected<std::vector<LidPnPair>, std::string>> {
    auto held = weak.lock();
    if (!held) {
      return [](std::string why) -> Task<std::expected<std::vector<LidPnPair>, std::string>> {
        co_return std::unexpected(std::move(why));
      }("client is gone");
    }
    return query_lids(std::move(held), std::move(phones));
  };
  deps.is_own_jid = [weak](const Jid& jid) {
    const auto held = weak.lock();
    return held && held->is_own_jid(jid);
  };
  deps.connection_generation = [weak]() -> std::uint64_t {
    const auto held = weak.lock();
    return held ? held->connection_generation() : 0;
  };
  deps.lid_addressing = [weak]() -> Task<bool> {
    auto held = weak.lock();
    if (!held) return ready(false);
    const auto& persistence = held->persistence();
    const auto device = persistence ? persistence->device_snapshot() : nullptr;
    if (device && device->lid_migrated) return ready(true);
    const auto props = held->ab_props();
    if (!props) return ready(false);
    return read_flag(props, ferrule::ferrobase::store::ab_props::keys::kLidOneOnOneMigrationEnabled);
  };
  return std::make_shared<LidPnMapping>(std::move(deps));
}

}  // namespace ferrule::client::lid_pn
