#include "ferrule/src/client/device_registry/group_devices_cached.h"

#include <algorithm>

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/iq/usync/device_lists.h"
#include "ferrule/src/client/device_registry/device_refresh.h"
#include "ferrule/src/client/device_topology/change_journal.h"

namespace ferrule::client::device_registry {

namespace {

void bump(std::atomic<std::uint64_t>& counter) noexcept { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::vector<std::uint64_t> group_member_keys(const ParticipantContext& context, const Jid& own,
                                             const std::vector<Jid>& devices) {
  using device_topology::member_key;
  std::vector<std::uint64_t> keys;
  keys.reserve(context.participants.size() * 2 + devices.size() + 1);
  for (const auto& participant : context.participants) {
    const auto user = participant.user.view();
    keys.push_back(member_key(user));
    // The counterpart, when the group's table knows the pair: a LID
    // participant by its LID, anyone else (or a LID not found) by the
    // phone number.
    bool found = false;
    if (ferrule::ferrobase::iq::usync::is_lid_server(participant.server)) {
      const auto it = std::ranges::find(context.lid_to_pn_map, user, [](const auto& e) { return std::string_view(e.first); });
      if (it != context.lid_to_pn_map.end()) {
        keys.push_back(member_key(it->second.user.view()));
        found = true;
      }
    }
    if (!found) {
      const auto it = std::ranges::find(context.lid_to_pn_map, user,
                                        [](const auto& e) { return e.second.user.view(); });
      if (it != context.lid_to_pn_map.end()) keys.push_back(member_key(it->first));
    }
  }
  keys.push_back(member_key(own.user.view()));
  for (const auto& device : devices) keys.push_back(member_key(device.user.view()));
  device_topology::sort_dedup(keys);
  return keys;
}

Task<std::expected<SharedDeviceJids, ferrule::ferrobase::support::GeneralError>> resolve_group_devices_cached(
    RegistryContext registry, const GroupDeviceResolution& memo, Jid group,
    std::shared_ptr<const ParticipantContext> context, Jid own) {
  auto& stats = memo.stats();
  if (!memo.enabled()) {
    bump(stats.group_devices_bypassed);
    auto resolving = resolve_group_devices(registry, *context, own, false);
    ORVO_CO_TRY(devices, co_await std::move(resolving));
    co_return std::make_shared<const std::vector<Jid>>(std::move(devices));
  }
  // Read before anything else: a change recorded from here on has a
  // higher sequence than whatever this call stores.
  const auto snapshot = registry.topology->journal().current();
  const auto found = co_await memo.cache().get(group);
  if (!found) {
    bump(stats.group_devices_miss);
  } else {
    const auto& entry = *found;
    const bool same_context =
        !entry.context.owner_before(context) && !context.owner_before(entry.context) && !entry.context.expired();
    if (!same_context) {
      bump(stats.group_devices_participants_changed);
    } else if (entry.sequence == snapshot) {
      bump(stats.group_devices_hit);
      co_return entry.devices;
    } else if (registry.topology->journal().unchanged_since_keys(entry.sequence, *entry.member_keys)) {
      bump(stats.group_devices_revalidated);
      GroupDeviceEntry confirmed{.context = entry.context,
                                 .member_keys = entry.member_keys,
                                 .devices = entry.devices,
                                 .sequence = snapshot};
      auto storing = memo.cache().insert(group, std::move(confirmed));
      co_await std::move(storing);
      co_return entry.devices;
    } else {
      bump(stats.group_devices_stale);
    }
  }

  auto resolving = resolve_group_devices(registry, *context, own, false);
  ORVO_CO_TRY(resolved, co_await std::move(resolving));
  auto devices = std::make_shared<const std::vector<Jid>>(std::move(resolved));
  auto keys = std::make_shared<const std::vector<std::uint64_t>>(group_member_keys(*context, own, *devices));
  GroupDeviceEntry fresh{.context = context, .member_keys = std::move(keys), .devices = devices, .sequence = snapshot};
  auto storing = memo.cache().insert(std::move(group), std::move(fresh));
  co_await std::move(storing);
  co_return devices;
}

}  // namespace ferrule::client::device_registry
