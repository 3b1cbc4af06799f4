#include "ferrule/src/client/device_registry/device_refresh.h"

#include <algorithm>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/iq/usync/device_list_query.h"
#include "ferrule/ferrobase/src/iq/usync/usync_response.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/client/device_registry/apply_device_lists.h"
#include "ferrule/src/client/device_registry/device_jids.h"
#include "ferrule/src/client/device_registry/registry_lookups.h"
#include "ferrule/src/client/device_topology/change_journal.h"

namespace ferrule::client::device_registry {

namespace {

namespace usync = ferrule::ferrobase::iq::usync;

/// How a refresh reads the answer and what it gives back.
struct RefreshRules {
  RefreshMode mode = RefreshMode::Authoritative;
  /// Read the users' device JIDs back under the locks after the apply.
  bool read_back = false;
  std::string_view kept_changing;
};

/// The LID-PN cache's own lock (the context's lock only without a cache).
Task<ferrule::ferrobase::support::AsyncHold> lid_pn_lock(const RegistryContext& registry) {
  if (registry.lid_pn) co_return co_await registry.lid_pn->lock();
  co_return co_await registry.lid_pn_lock->lock();
}

/// One usync device query for `users`, sent with no lock held.
Task<std::expected<usync::UsyncDeviceLists, GeneralError>> query_devices(RegistryContext registry,
                                                                        std::vector<Jid> users, bool strict) {
  auto query = usync::build_device_list_iq(
      usync::DeviceListQuery{.users = users, .sid = registry.client->generate_request_id(), .known_device_lists = {}});
  auto answer = co_await registry.client->send_iq(registry.client->generate_request_id(), std::move(query));
  if (!answer) co_return std::unexpected(GeneralError::context("usync device query failed", std::move(answer).error()));
  auto lists = [&]() -> std::expected<usync::UsyncDeviceLists, usync::UsyncParseError> {
    if (strict) return usync::parse_device_list_response(users, **answer);
    ORVO_TRY(response, usync::parse_response(**answer));
    return usync::parse_device_lists(std::move(response));
  }();
  if (!lists) co_return std::unexpected(GeneralError::context("usync device query failed", std::move(lists).error()));
  const auto log = ferrule::ferrobase::support::logger_for("ferrobase::iq::usync");
  for (const auto& warning : lists->warnings) log->warn("{}", warning);
  co_return std::move(*lists);
}

/// The user texts an answer touches: its users, both texts of its pairs,
/// and the users asked for.
std::vector<std::string> touched_users(const usync::UsyncDeviceLists& answer, const std::vector<Jid>& requested) {
  std::vector<std::string> users;
  for (const auto& list : answer.lists) users.push_back(list.jid.user.str());
  for (const auto& pair : answer.pairs) {
    users.push_back(pair.pn);
    users.push_back(pair.lid);
  }
  for (const auto& jid : requested) users.push_back(jid.user.str());
  device_topology::sort_unique(users);
  return users;
}

Task<std::expected<std::vector<Jid>, GeneralError>> bounded_refresh(RegistryContext registry, std::vector<Jid> users,
                                                                   RefreshRules rules) {
  if (users.empty()) co_return std::vector<Jid>{};
  for (std::size_t attempt = 1; attempt <= kMaxRefreshAttempts; ++attempt) {
    const auto snapshot = registry.topology->journal().current();
    const bool strict = rules.mode == RefreshMode::Authoritative;
    ORVO_CO_TRY(answer, co_await query_devices(registry, users, strict));

    auto lid_pn_held = co_await lid_pn_lock(registry);
    auto topology_held = co_await registry.topology->lock();
    if (registry.topology->journal().changed_since(snapshot, touched_users(answer, users))) {
      topology_held.release();
      lid_pn_held.release();
      ferrule::ferrobase::support::logger_for(kLogTarget)
          ->debug("device lists changed during refresh attempt {} of {}; asking again", attempt, kMaxRefreshAttempts);
      continue;
    }
    ORVO_CO_TRY_VOID(co_await record_lid_mappings(registry, answer));
    ORVO_CO_TRY(devices, co_await apply_device_list_result(registry, std::move(answer), users, rules.mode));
    if (rules.read_back) {
      auto read = co_await get_devices_batch(registry, users);
      devices = std::move(read.devices);
    }
    topology_held.release();
    lid_pn_held.release();
    co_return devices;
  }
  co_return std::unexpected(GeneralError::msg(std::string(rules.kept_changing)));
}

std::vector<Jid> bare_sorted(std::vector<Jid> users) {
  sort_dedup_users(users);
  return users;
}

}  // namespace

Task<std::expected<void, GeneralError>> refresh_device_lists(RegistryContext registry, std::vector<Jid> users) {
  ORVO_CO_TRY(devices, co_await bounded_refresh(registry, std::move(users),
                                                RefreshRules{.mode = RefreshMode::Authoritative, .read_back = false,
                                                             .kept_changing = kAuthoritativeRefreshKeptChanging}));
  (void)devices;
  co_return std::expected<void, GeneralError>{};
}

Task<std::expected<std::vector<Jid>, GeneralError>> refresh_devices_authoritative(RegistryContext registry,
                                                                                 std::vector<Jid> users) {
  auto refreshing = bounded_refresh(registry, bare_sorted(std::move(users)),
                                   RefreshRules{.mode = RefreshMode::Authoritative, .read_back = false,
                                                .kept_changing = kAuthoritativeRefreshKeptChanging});
  co_return co_await std::move(refreshing);
}

Task<std::expected<void, GeneralError>> refresh_user_devices(RegistryContext registry, std::vector<Jid> users) {
  co_return co_await refresh_device_lists(registry, bare_sorted(std::move(users)));
}

Task<std::expected<std::vector<Jid>, GeneralError>> sync_user_devices(RegistryContext registry,
                                                                    std::vector<Jid> users) {
  auto refreshing = bounded_refresh(registry, bare_sorted(std::move(users)),
                                   RefreshRules{.mode = RefreshMode::Simple, .read_back = false,
                                                .kept_changing = kAuthoritativeRefreshKeptChanging});
  co_return co_await std::move(refreshing);
}

Task<std::expected<std::vector<Jid>, GeneralError>> get_user_devices(RegistryContext registry,
                                                                    std::vector<Jid> users) {
  for (auto& user : users) user = user.to_bare();
  auto found = co_await get_devices_batch(registry, std::move(users));
  if (found.not_found.empty()) co_return std::move(found.devices);
  auto misses = bare_sorted(std::move(found.not_found));
  ferrule::ferrobase::support::logger_for("ferrule::usync")
      ->debug("get_user_devices: Cache miss, fetching from network for {} unique users", misses.size());

  // One query per user at a time: users another lookup is fetching are
  // waited for, not asked again.
  std::vector<std::string> texts;
  texts.reserve(misses.size());
  for (const auto& miss : misses) texts.push_back(miss.to_string());
  auto claim = registry.topology->fetch_flights().claim(texts);
  std::vector<Jid> mine;
  std::vector<Jid> theirs;
  for (std::size_t i = 0, m = 0; i < misses.size(); ++i) {
    if (m < claim.mine.size() && claim.mine[m] == i) {
      mine.push_back(misses[i]);
      ++m;
    } else {
      theirs.push_back(misses[i]);
    }
  }
  const RefreshRules fill{.mode = RefreshMode::Simple, .read_back = false,
                          .kept_changing = kAuthoritativeRefreshKeptChanging};
  if (!mine.empty()) {
    auto fetched = co_await bounded_refresh(registry, std::move(mine), fill);
    claim.finish(fetched.has_value());
    if (!fetched) co_return std::unexpected(std::move(fetched).error());
    found.devices.insert(found.devices.end(), fetched->begin(), fetched->end());
  }
  if (theirs.empty()) co_return std::move(found.devices);

  // Our own claim is finished before we wait, so lookups never wait on
  // each other in a circle.
  std::vector<Jid> retry;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    const auto flight = claim.others.at(i);
    const bool ok = co_await flight->wait();
    if (!ok) retry.push_back(theirs[i]);
  }
  auto read = co_await get_devices_batch(registry, theirs);
  found.devices.insert(found.devices.end(), read.devices.begin(), read.devices.end());
  // A failed fetch of another lookup: ask for those users ourselves.
  std::erase_if(retry, [&](const Jid& user) {
    return std::ranges::find(read.not_found, user) == read.not_found.end();
  });
  if (!retry.empty()) {
    auto fetched = co_await bounded_refresh(registry, std::move(retry), fill);
    if (!fetched) co_return std::unexpected(std::move(fetched).error());
    found.devices.insert(found.devices.end(), fetched->begin(), fetched->end());
  }
  co_return std::move(found.devices);
}

Task<std::expected<std::vector<Jid>, GeneralError>> fetch_user_devices(RegistryContext registry,
                                                                      std::span<const Jid> users) {
  std::vector<Jid> bare;
  bare.reserve(users.size());
  for (const auto& user : users) bare.push_back(user.to_bare());
  auto looking_up = get_user_devices(std::move(registry), std::move(bare));
  co_return co_await std::move(looking_up);
}

Task<std::expected<std::vector<Jid>, GeneralError>> resolve_group_devices(
    RegistryContext registry, ferrule::ferrobase::cached_records::GroupRoutingInfo group, Jid own, bool refresh) {
  using ferrule::ferrobase::cached_records::AddressingMode;
  const bool lid_group = group.addressing_mode == AddressingMode::Lid;
  // The group's LID table, searchable both ways.
  auto by_lid = group.lid_to_pn_map;
  std::ranges::sort(by_lid, {}, [](const auto& entry) { return std::string_view(entry.first); });
  const auto pn_for = [&](const Jid& jid) -> std::optional<Jid> {
    if (!lid_group || jid.server != JidServer::Lid) return std::nullopt;
    const auto user = jid.user.view();
    const auto it = std::ranges::lower_bound(by_lid, user, {}, [](const auto& e) { return std::string_view(e.first); });
    if (it == by_lid.end() || it->first != user) return std::nullopt;
    return it->second;
  };
  const auto as_user = [&](const Jid& jid) { return pn_for(jid).value_or(jid).to_bare(); };

  std::vector<Jid> users;
  users.reserve(group.participants.size() + 1);
  for (const auto& participant : group.participants) users.push_back(as_user(participant));
  // The own account is listed when a participant is the same user on the
  // same server (after the group's LID table); equal digits on another
  // server are someone else.
  const auto own_user = as_user(own);
  const bool own_listed = std::ranges::any_of(users, [&](const Jid& user) { return user == own_user; });
  if (!own_listed) users.push_back(as_user(own));

  std::vector<Jid> devices;
  if (!refresh) {
    ORVO_CO_TRY(found, co_await get_user_devices(registry, std::move(users)));
    devices = std::move(found);
  } else {
    ORVO_CO_TRY(found, co_await bounded_refresh(registry, bare_sorted(std::move(users)),
                                                RefreshRules{.mode = RefreshMode::RegistryOnly, .read_back = true,
                                                             .kept_changing = kGroupRefreshKeptChanging}));
    devices = std::move(found);
  }
  if (lid_group) {
    for (auto& device : devices) {
      if (device.server != JidServer::Pn) continue;
      const auto match = std::ranges::find_if(by_lid, [&](const auto& entry) {
        return entry.second.server == JidServer::Pn && entry.second.user.view() == device.user.view();
      });
      if (match == by_lid.end()) continue;
      device.user = ferrule::ferrobase::binary::CompactText(match->first);
      device.server = JidServer::Lid;
    }
  }
  co_return devices;
}

}  // namespace ferrule::client::device_registry
