#include "ferrule/src/client/device_registry/apply_device_lists.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/client/device_registry/user_keys.h"

namespace ferrule::client::device_registry {

namespace {

std::int64_t now_seconds(const RegistryContext& registry) {
  if (registry.now_seconds) return registry.now_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// The user texts the answer may speak about: those requested, and the
/// other identity of each as the answer's pairs give it.
std::set<std::string, std::less<>> asked_users(const std::vector<Jid>& requested,
                                               const std::vector<ferrule::ferrobase::iq::usync::PnLidPair>& pairs) {
  std::set<std::string, std::less<>> asked;
  for (const auto& jid : requested) asked.insert(jid.user.str());
  for (const auto& pair : pairs) {
    if (asked.contains(pair.pn)) asked.insert(pair.lid);
    if (asked.contains(pair.lid)) asked.insert(pair.pn);
  }
  return asked;
}

struct Removed {
  std::string user;
  std::uint16_t device = 0;
};

}  // namespace

Task<std::expected<void, GeneralError>> record_lid_mappings(RegistryContext registry,
                                                          ferrule::ferrobase::iq::usync::UsyncDeviceLists answer) {
  if (answer.pairs.empty() || !registry.lid_pn) co_return std::expected<void, GeneralError>{};
  const auto now = now_seconds(registry);
  std::vector<ferrule::ferrobase::store_backend::LidPnMappingEntry> rows;
  rows.reserve(answer.pairs.size());
  for (const auto& pair : answer.pairs) {
    if (pair.lid.empty() || pair.pn.empty()) continue;
    auto entry = std::make_shared<const cache::LidPnEntry>(cache::LidPnEntry{
        .lid = std::make_shared<const std::string>(pair.lid),
        .phone_number = std::make_shared<const std::string>(pair.pn),
        .created_at = now,
        .learning_source = cache::LearningSource::Usync,
    });
    co_await registry.lid_pn->by_lid().set(pair.lid, entry);
    const auto by_pn = co_await registry.lid_pn->by_pn().get(pair.pn);
    if (!by_pn || by_pn->created_at <= now) co_await registry.lid_pn->by_pn().set(pair.pn, entry);
    rows.push_back({.lid = pair.lid,
                    .phone_number = pair.pn,
                    .created_at = now,
                    .learning_source = std::string(cache::to_text(cache::LearningSource::Usync)),
                    .updated_at = now});
  }
  if (rows.empty()) co_return std::expected<void, GeneralError>{};
  auto stored = co_await registry.store->put_lid_mappings(std::move(rows));
  if (!stored) co_return std::unexpected(GeneralError::context("persisting LID-PN mapping", std::move(stored).error()));
  co_return std::expected<void, GeneralError>{};
}

Task<std::expected<std::vector<std::string>, GeneralError>> apply_device_lists(
    RegistryContext registry, ferrule::ferrobase::iq::usync::UsyncDeviceLists answer, std::vector<Jid> requested) {
  const auto log = ferrule::ferrobase::support::logger_for(kLogTarget);
  const auto asked = asked_users(requested, answer.pairs);
  const auto now = now_seconds(registry);

  std::vector<std::pair<std::string, SharedDeviceList>> records;
  std::vector<DeviceList> rows;
  std::vector<std::string> changed;
  std::vector<std::string> stale_keys;
  std::vector<Removed> removed;
  std::vector<std::string> written;

  for (auto& list : answer.lists) {
    std::string user = list.jid.user.str();
    if (!asked.contains(user)) {
      log->warn("device-list answer named user {} that was not asked for; ignored", list.jid.to_string());
      continue;
    }
    if (list.devices.empty()) continue;
    const auto keys = key_texts(co_await user_key_for_jid(registry.lid_pn, list.jid));
    // LID first: the storage key is the LID when the pair is known.
    const std::string storage_key = keys.front();

    // The list it replaces: cache first, then the store (a read failure
    // counts as none).
    SharedDeviceList previous;
    for (const auto& key : keys) {
      previous = co_await registry.topology->cached(key);
      if (previous) break;
    }
    if (!previous) {
      for (const auto& key : keys) {
        auto row = co_await registry.store->get_device_list(key);
        if (row && row->has_value()) {
          previous = std::make_shared<const DeviceList>(std::move(**row));
          break;
        }
      }
    }

    DeviceList record;
    record.user = storage_key;
    record.timestamp = now;
    record.phash = list.hash;
    record.raw_id = previous && !previous->devices.empty() ? previous->raw_id : std::nullopt;
    record.devices.reserve(list.devices.size());
    for (const auto& device : list.devices) {
      record.devices.push_back({.device_id = device.id, .key_index = device.key_index, .is_hosted = device.is_hosted});
    }
    if (previous) {
      for (const auto& old : previous->devices) {
        const bool kept = std::ranges::any_of(record.devices, [&](const auto& d) { return d.device_id == old.device_id; });
        if (!kept) removed.push_back(Removed{user, old.device_id});
      }
    }
    changed.insert(changed.end(), keys.begin(), keys.end());
    changed.push_back(user);
    // Rows under the user's other key (the phone number, once the LID is
    // known) would shadow nothing but go stale: remove them.
    for (const auto& key : keys) {
      if (key != storage_key) stale_keys.push_back(key);
    }
    if (storage_key != user && std::ranges::find(keys, user) == keys.end()) stale_keys.push_back(user);
    written.push_back(storage_key);
    rows.push_back(record);
    records.emplace_back(storage_key, std::make_shared<const DeviceList>(std::move(record)));
  }
  if (records.empty()) co_return written;

  co_await registry.topology->store_many(std::move(records), std::move(changed));
  auto stored = co_await registry.store->update_device_lists(std::move(rows));
  if (!stored) {
    co_return std::unexpected(
        GeneralError::context("Failed to update device lists in backend", std::move(stored).error()));
  }
  for (const auto& key : stale_keys) {
    co_await registry.topology->forget(key);
    auto deleted = co_await registry.store->delete_device_list(key);
    if (!deleted) {
      log->warn("Failed to delete stale device row under {} after canonical flip: {}", key,
                deleted.error().message());
    }
    co_await registry.topology->forget(key);
  }
  for (const auto& gone : removed) {
    auto forgotten = co_await forget_device_sender_keys(registry, gone.user, gone.device);
    if (!forgotten) {
      co_return std::unexpected(GeneralError::context("forgetting a removed device", std::move(forgotten).error()));
    }
  }
  co_return written;
}

}  // namespace ferrule::client::device_registry
