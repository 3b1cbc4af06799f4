// direct_devices.cpp - the registry's lists of the recipient and of the own
// account merged into one target list, and its memo checked against the
// device-topology change journal.
#include "ferrule/src/client/device_resolution/direct_devices.h"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_set>

#include <spdlog/spdlog.h>
#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/client/context/fanout_lists.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/device_registry/registry_lookups.h"
#include "ferrule/src/client/device_topology/change_journal.h"

namespace ferrule::client::device_resolution {

namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::LogJid;
namespace fanout = ferrule::ferrobase::client::context;

constexpr std::string_view kDdLogTarget = "ferrule::client::device_registry";

/// The registry's devices of `jid`; when it has none, one fetch of `warm`
/// first (a failure logged by `warn`), then the registry again.
template <class Warn>
Task<std::optional<std::vector<Jid>>> dd_devices_with_warmup(RegistryContext registry, Jid jid, Jid warm,
                                                             Warn warn) {
  auto first = co_await device_registry::get_devices_from_registry(registry, jid);
  if (first) co_return first;
  const std::vector<Jid> users{std::move(warm)};
  auto fetching = device_registry::fetch_user_devices(registry, std::span<const Jid>(users));
  auto fetched = co_await std::move(fetching);
  if (!fetched) warn(fetched.error());
  co_return co_await device_registry::get_devices_from_registry(registry, jid);
}

void dd_append_unhosted(std::vector<Jid>& out, const std::vector<Jid>& devices) {
  for (const auto& device : devices) {
    if (!fanout::is_hosted_device(device)) out.push_back(device);
  }
}

}  // namespace

bool is_own_recipient(const Jid& recipient, const Jid& own_pn, const std::optional<Jid>& own_lid) noexcept {
  if (recipient.server == JidServer::Pn) return recipient.user.view() == own_pn.user.view();
  if (recipient.server == JidServer::Lid) return own_lid && recipient.user.view() == own_lid->user.view();
  return false;
}

Task<std::expected<DirectDevices, GeneralError>> collect_direct_devices(RegistryContext registry, Jid to,
                                                                        Jid recipient, Jid own_pn,
                                                                        std::optional<Jid> own_lid,
                                                                        bool force_refresh) {
  if (force_refresh) {
    std::vector<Jid> users{recipient.to_bare(), own_pn.to_bare()};
    auto refreshing = device_registry::refresh_user_devices(registry, std::move(users));
    ORVO_CO_TRY_VOID(co_await std::move(refreshing));
  }

  const auto log = ferrule::ferrobase::support::logger_for(kDdLogTarget);
  auto recipient_lookup = dd_devices_with_warmup(registry, recipient, to, [&](const GeneralError& error) {
    log->warn("device-list warmup for {} failed: {}", LogJid(to).to_string(), error.chain_text());
  });
  const auto recipient_devices = co_await std::move(recipient_lookup);

  const bool own_from_recipient =
      is_own_recipient(recipient, own_pn, own_lid) && recipient_devices.has_value();
  std::optional<std::vector<Jid>> own_devices;
  if (!own_from_recipient) {
    auto own_lookup = dd_devices_with_warmup(registry, own_pn, own_pn, [&](const GeneralError& error) {
      log->warn("own device-list warmup failed: {}", error.chain_text());
    });
    own_devices = co_await std::move(own_lookup);
  }

  DirectDevices out;
  if (recipient_devices) {
    dd_append_unhosted(out.devices, *recipient_devices);
    out.complete = own_from_recipient || own_devices.has_value();
  } else {
    out.devices.push_back(recipient);
  }
  if (own_devices) dd_append_unhosted(out.devices, *own_devices);

  // The sending device, under either own form (user, server and device).
  std::erase_if(out.devices,
                [&](const Jid& device) { return ferrule::send::is_sending_device(device, own_pn, own_lid); });

  if (recipient.server == JidServer::Lid) {
    if (!own_lid) co_return std::unexpected(GeneralError::msg(std::string(kLidDmBeforeOwnLid)));
    for (auto& device : out.devices) {
      if (device.server != JidServer::Pn || device.user.view() != own_pn.user.view()) continue;
      Jid moved = Jid::with_user_server(own_lid->user.view(), JidServer::Lid);
      moved.device = device.device;
      device = std::move(moved);
    }
  }
  fanout::jid_list::sort_dedup(out.devices);
  co_return out;
}

Task<std::vector<std::uint64_t>> direct_key_hashes(RegistryContext registry, Jid recipient, Jid own_pn,
                                                   std::optional<Jid> own_lid, std::vector<Jid> devices) {
  using device_topology::member_key;
  std::vector<std::string> texts;
  texts.reserve(devices.size() + 3);
  texts.push_back(recipient.user.str());
  texts.push_back(own_pn.user.str());
  if (own_lid) texts.push_back(own_lid->user.str());
  for (const auto& device : devices) texts.push_back(device.user.str());

  std::vector<std::uint64_t> keys;
  std::unordered_set<std::string> seen;
  for (const auto& text : texts) {
    keys.push_back(member_key(text));
    if (!seen.insert(text).second || !registry.lid_pn) continue;
    auto phone_lookup = cache::lid_pn_cache::phone_for_lid(*registry.lid_pn, text);
    const auto phone = co_await std::move(phone_lookup);
    if (phone) keys.push_back(member_key(*phone));
    auto lid_lookup = cache::lid_pn_cache::lid_for_phone(*registry.lid_pn, text);
    const auto lid = co_await std::move(lid_lookup);
    if (lid) keys.push_back(member_key(lid->view()));
  }
  device_topology::sort_dedup(keys);
  co_return keys;
}

Task<std::expected<std::shared_ptr<const ferrule::send::ResolvedDevices>, GeneralError>>
resolve_direct_devices(RegistryContext registry, const DmDeviceResolution& memo, Jid to, Jid recipient,
                       Jid own_pn, std::optional<Jid> own_lid, bool force_refresh) {
  const bool use_cache = !force_refresh && memo.enabled();
  std::uint64_t started_at = 0;
  if (use_cache) {
    // Read before anything else: a registry change from here on has a
    // higher sequence than whatever this call stores.
    const auto& journal = registry.topology->journal();
    started_at = journal.current();
    const auto found = co_await memo.cache().get(recipient);
    if (found && found->own_pn == own_pn && found->own_lid == own_lid) {
      // Read once, before the check: the check covers at least every change
      // up to `now`, so `now` is a sequence the entry is proved current at,
      // even when another thread records a change meanwhile.
      const auto now = journal.current();
      if (found->sequence == now) co_return found->devices;
      if (journal.unchanged_since_keys(found->sequence, *found->key_hashes)) {
        DmDeviceCacheEntry confirmed{.own_lid = found->own_lid,
                                     .sequence = now,
                                     .key_hashes = found->key_hashes,
                                     .devices = found->devices,
                                     .own_pn = found->own_pn};
        auto storing = memo.cache().insert(recipient, std::move(confirmed));
        co_await std::move(storing);
        co_return found->devices;
      }
    }
  }

  auto collecting = collect_direct_devices(registry, to, recipient, own_pn, own_lid, force_refresh);
  ORVO_CO_TRY(collected, co_await std::move(collecting));
  auto set = std::make_shared<const ferrule::send::ResolvedDevices>(
      ferrule::send::retain_recipient_devices(std::move(collected.devices), own_pn, own_lid));

  if (use_cache && collected.complete) {
    auto hashing = direct_key_hashes(registry, recipient, own_pn, own_lid, set->devices());
    auto keys = std::make_shared<const std::vector<std::uint64_t>>(co_await std::move(hashing));
    DmDeviceCacheEntry fresh{.own_lid = own_lid,
                             .sequence = started_at,
                             .key_hashes = std::move(keys),
                             .devices = set,
                             .own_pn = own_pn};
    auto storing = memo.cache().insert(recipient, std::move(fresh));
    co_await std::move(storing);
  }
  co_return set;
}

}  // namespace ferrule::client::device_resolution
