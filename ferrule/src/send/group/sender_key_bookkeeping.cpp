#include "ferrule/src/send/group/sender_key_bookkeeping.h"

#include <algorithm>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_topology/change_journal.h"
#include "ferrule/src/client/device_topology/device_topology.h"
#include "ferrule/src/client/sender_keys/client_host.h"
#include "ferrule/src/client/sender_keys/own_key_rotation.h"
#include "ferrule/src/send/group/group_send.h"
#include "ferrule/src/send/group/group_services.h"
#include "ferrule/src/send/skdm_targets.h"
#include "ferrule/src/sender_key_device_cache/sender_key_device_record.h"

namespace ferrule::send::group {

namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
namespace topology = ferrule::client::device_topology;

const auto& bookkeeping_log() {
  static const auto logger = ferrule::ferrobase::support::logger_for(kLogTarget);
  return logger;
}

}  // namespace

Task<ferrule::sender_key_device_cache::RecordRef> read_sender_key_record(
    const ferrule::client::sender_keys::SenderKeyHost& host, std::string group_key) {
  auto loader = ferrule::send::sender_key_loader(host.rows);
  if (!host.caches || !host.caches->sender_keys) {
    auto loading = loader(std::move(group_key));
    co_return co_await std::move(loading);
  }
  auto loading = ferrule::sender_key_device_cache::get_or_load(host.caches->sender_keys->sender_key_devices(),
                                                               std::move(group_key), std::move(loader));
  co_return co_await std::move(loading);
}

Task<std::vector<std::uint64_t>> update_user_keys(
    std::shared_ptr<ferrule::client::Client> client, const std::vector<Jid>& devices,
    const std::shared_ptr<const ferrule::ferrobase::cached_records::GroupRoutingInfo>& group) {
  std::vector<std::uint64_t> keys;
  keys.reserve(devices.size() * 3);
  const auto caches = client ? client->caches() : nullptr;
  for (const auto& device : devices) {
    const std::string user(device.user.view());
    keys.push_back(topology::member_key(user));
    if (group) {
      for (const auto& [lid_user, pn] : group->lid_to_pn_map) {
        if (lid_user == user) keys.push_back(topology::member_key(pn.user.view()));
        if (pn.user.view() == user) keys.push_back(topology::member_key(lid_user));
      }
    }
    if (caches && caches->lid_pn) {
      if (device.server == JidServer::Lid) {
        auto looking = ferrule::cache::lid_pn_cache::phone_for_lid(*caches->lid_pn, user);
        const auto phone = co_await std::move(looking);
        if (phone) keys.push_back(topology::member_key(*phone));
      } else {
        auto looking = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, user);
        const auto lid = co_await std::move(looking);
        if (lid) keys.push_back(topology::member_key(lid->view()));
      }
    }
  }
  topology::sort_dedup(keys);
  co_return keys;
}

Task<void> update_sender_key_devices(
    std::shared_ptr<ferrule::client::Client> client, std::string group_key, std::vector<Jid> devices,
    std::uint64_t topology_sequence,
    std::shared_ptr<const ferrule::ferrobase::cached_records::GroupRoutingInfo> group) {
  if (devices.empty() || !client) co_return;
  auto registry = group_registry(client);
  if (!registry.topology) co_return;
  auto locking = registry.topology->lock();
  auto hold = co_await std::move(locking);
  auto& journal = registry.topology->journal();
  if (journal.current() != topology_sequence) {
    auto collecting = update_user_keys(client, devices, group);
    const auto keys = co_await std::move(collecting);
    if (!journal.unchanged_since_keys(topology_sequence, keys)) co_return;  // offered the key again next time
  }
  auto host = ferrule::client::sender_keys::client_sender_key_host(client);
  auto marking = ferrule::client::sender_keys::mark_devices(host, group_key, std::move(devices),
                                                            /*has_key=*/true, /*skip_own=*/true);
  auto marked = co_await std::move(marking);
  if (!marked) {
    bookkeeping_log()->warn("Failed to update sender key devices for {}: {}", group_key,
                            marked.error().message());
    if (host.caches && host.caches->sender_keys) {
      auto dropping = ferrule::sender_key_device_cache::invalidate_group(
          host.caches->sender_keys->sender_key_devices(), group_key);
      co_await std::move(dropping);
    }
  }
}

}  // namespace ferrule::send::group
