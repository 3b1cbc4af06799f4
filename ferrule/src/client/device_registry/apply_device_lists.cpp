#include "ferrule/src/client/device_registry/apply_device_lists.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/device_registry/device_jids.h"
#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/client/device_registry/key_index_check.h"
#include "ferrule/src/client/device_registry/key_index_list.h"
#include "ferrule/src/client/device_registry/registry_lookups.h"
#include "ferrule/src/client/device_registry/user_keys.h"

namespace ferrule::client::device_registry {

namespace {

namespace usync = ferrule::ferrobase::iq::usync;

std::int64_t now_seconds(const RegistryContext& registry) {
  if (registry.now_seconds) return registry.now_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// The user texts the answer may speak about: those requested, and the
/// other identity of each as the answer's pairs give it.
std::set<std::string, std::less<>> asked_users(const std::vector<Jid>& requested,
                                               const std::vector<usync::PnLidPair>& pairs) {
  std::set<std::string, std::less<>> asked;
  for (const auto& jid : requested) asked.insert(jid.user.str());
  for (const auto& pair : pairs) {
    if (asked.contains(pair.pn)) asked.insert(pair.lid);
    if (asked.contains(pair.lid)) asked.insert(pair.pn);
  }
  return asked;
}

/// A user or JID as the logs show it: a pseudonym, never the number.
std::string redacted(std::string_view text) {
  return fmt::format("u#{:016x}", ferrule::ferrobase::binary::jid::log_pseudonym(text));
}

std::uint32_t raw_bits(std::int32_t stored) { return static_cast<std::uint32_t>(stored); }

struct Removed {
  std::string user;
  std::uint16_t device = 0;
};

struct Reset {
  SharedDeviceList superseded;
  Jid user;
  bool invalidate = false;
};

/// One answered user on its way through the phases.
struct Entry {
  usync::UserDeviceList* list = nullptr;
  std::vector<std::string> keys;  // LID first, or the user alone
  SharedDeviceList stored;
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
    // Under the LID-PN cache's lock (the caller's): both directions, the
    // contact hashes, the change log and the journal move together.
    cache::LidPnEntry entry{
        .lid = std::make_shared<const std::string>(pair.lid),
        .phone_number = std::make_shared<const std::string>(pair.pn),
        .created_at = now,
        .learning_source = cache::LearningSource::Usync,
    };
    auto inserting = cache::lid_pn_cache::insert(*registry.lid_pn, std::move(entry));
    co_await std::move(inserting);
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

Task<void> delete_sessions_for_devices(RegistryContext registry, std::string user, std::vector<std::uint16_t> devices) {
  if (!registry.client || !registry.store) co_return;
  const auto cache = registry.client->signal_cache();
  if (!cache || devices.empty()) co_return;
  const auto key = co_await user_key_for_user(registry.lid_pn, user);
  const auto keys = key_texts(key);
  // LID first in the keys; the phone number is the last of two.
  const std::string& lid = keys.front();
  const std::string& pn = keys.back();
  const auto bare = [](const std::string& text, JidServer server) {
    Jid jid;
    jid.user = ferrule::ferrobase::binary::CompactText(text);
    jid.server = server;
    return jid;
  };
  const Jid forms[] = {bare(pn, JidServer::Pn), bare(lid, JidServer::Lid), bare(pn, JidServer::Hosted),
                       bare(lid, JidServer::HostedLid)};
  // Readers that checked the user's keys before now must not trust them
  // until the deletions below are flushed.
  const auto change = cache->begin_user_change(user);
  for (const auto& form : forms) {
    for (const auto device : devices) {
      co_await cache->delete_session(
          std::string(ferrule::ferrobase::libsignal::protocol::with_jid(form.with_device(device)).text()));
    }
  }
  auto flushed = co_await cache->flush(*registry.store);
  if (!flushed) {
    ferrule::ferrobase::support::logger_for(kLogTarget)
        ->warn("Failed to flush signal cache (delete_sessions_for_devices): {}", flushed.error().message());
  }
}

Task<std::expected<std::vector<Jid>, GeneralError>> apply_device_list_result(RegistryContext registry,
                                                                            usync::UsyncDeviceLists answer,
                                                                            std::vector<Jid> requested,
                                                                            RefreshMode mode) {
  const auto log = ferrule::ferrobase::support::logger_for(kLogTarget);
  const auto usync_log = ferrule::ferrobase::support::logger_for("ferrule::usync");
  const auto asked = asked_users(requested, answer.pairs);

  // Phase A: the stored list of every answered user, from the cache, then
  // one batched store read for the rest (the LID's row wins).
  std::vector<Entry> entries;
  entries.reserve(answer.lists.size());
  for (auto& list : answer.lists) {
    if (!asked.contains(list.jid.user.view())) {
      log->warn("device-list answer named user {} that was not asked for; ignored", redacted(list.jid.user.view()));
      continue;
    }
    auto identity_task = user_key_for_jid(registry.lid_pn, list.jid);
    const auto identity = co_await std::move(identity_task);
    Entry entry;
    entry.list = &list;
    entry.keys = key_texts(identity);
    for (const auto& key : entry.keys) {
      entry.stored = co_await registry.topology->cached(key);
      if (entry.stored) break;
    }
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> missing_keys;
  for (const auto& entry : entries) {
    if (!entry.stored) missing_keys.insert(missing_keys.end(), entry.keys.begin(), entry.keys.end());
  }
  if (!missing_keys.empty()) {
    const auto rows = co_await load_device_lists_batch(registry, std::move(missing_keys));
    for (auto& entry : entries) {
      if (entry.stored) continue;
      for (const auto& key : entry.keys) {
        if (const auto it = rows.find(key); it != rows.end()) {
          entry.stored = it->second;
          break;
        }
      }
    }
  }

  // Phase B: the plan; nothing is written here.
  std::vector<Jid> output;
  std::vector<std::pair<std::string, SharedDeviceList>> records;
  std::vector<DeviceList> rows;
  std::vector<std::string> changed;
  std::vector<std::string> stale_keys;
  std::vector<Removed> removed;
  std::vector<Reset> resets;
  const auto now = now_seconds(registry);
  for (auto& entry : entries) {
    const auto& list = *entry.list;
    const std::string user = list.jid.user.str();
    // A companion is taken only when a key-index list signed by the
    // account's identity key vouches for it: whoever answers device
    // queries must not be able to add a device to a contact.
    std::optional<DecodedKeyIndexList> key_list;
    KeyIndexVerdict refusal = KeyIndexVerdict::Verified;
    if (list.key_index_bytes) {
      auto checking = check_key_index_list(registry, list.jid, *list.key_index_bytes);
      auto checked = co_await std::move(checking);
      refusal = checked.verdict;
      key_list = std::move(checked.list);
    } else if (std::ranges::any_of(list.devices, [](const usync::UsyncDevice& device) { return device.id != 0; })) {
      refusal = KeyIndexVerdict::Missing;
    }
    if (refusal != KeyIndexVerdict::Verified) {
      // Refused: the stored (last verified) list stays as it is; a send
      // still reaches the devices it names, or the primary alone, whose
      // own identity the session checks.
      if (refusal == KeyIndexVerdict::Unverifiable) {
        log->debug("Not taking the companions of {} yet: {}", redacted(user), to_text(refusal));
      } else {
        log->warn("Refusing device list of {}: {}", redacted(user), to_text(refusal));
      }
      if (mode != RefreshMode::Authoritative || refusal == KeyIndexVerdict::Unverifiable) {
        if (mode != RefreshMode::RegistryOnly) {
          std::vector<Jid> fallback;
          if (entry.stored && !entry.stored->devices.empty()) {
            fallback = device_jids(list.jid, *entry.stored);
          } else if (const auto primary = std::ranges::find(list.devices, std::uint16_t{0}, &usync::UsyncDevice::id);
                     primary != list.devices.end()) {
            DeviceList only_primary;
            only_primary.devices.push_back(DeviceInfo{.device_id = 0, .key_index = std::nullopt,
                                                      .is_hosted = primary->is_hosted});
            fallback = device_jids(list.jid, only_primary);
          }
          if (fallback.empty() && mode == RefreshMode::Authoritative) {
            co_return std::unexpected(GeneralError::msg(std::string(kNoValidDevices) + list.jid.to_string()));
          }
          output.insert(output.end(), fallback.begin(), fallback.end());
        }
        continue;
      }
      co_return std::unexpected(GeneralError::msg(fmt::format("{}{}: {}", kRefusedDeviceList, list.jid.to_string(),
                                                              to_text(refusal))));
    }
    SharedDeviceList stored = entry.stored;
    SharedDeviceList superseded;
    std::optional<std::int32_t> raw_id;
    if (key_list) {
      raw_id = static_cast<std::int32_t>(key_list->raw_id);
      if (stored && stored->raw_id && raw_bits(*stored->raw_id) != key_list->raw_id) {
        usync_log->info("raw_id mismatch for user {} in usync: stored={}, received={}",
                        redacted(user), raw_bits(*stored->raw_id), key_list->raw_id);
        superseded = std::exchange(stored, nullptr);
      }
    } else if (stored && !stored->devices.empty()) {
      raw_id = stored->raw_id;
    }

    std::vector<DeviceInfo> kept;
    kept.reserve(list.devices.size());
    for (const auto& device : list.devices) {
      DeviceInfo info{.device_id = device.id, .key_index = device.key_index, .is_hosted = device.is_hosted};
      if (!info.key_index && stored) {
        const auto same = std::ranges::find(stored->devices, device.id, &DeviceInfo::device_id);
        if (same != stored->devices.end()) info.key_index = same->key_index;
      }
      if (key_list && info.device_id != 0 && !key_index_accepted(*key_list, info.key_index)) continue;
      kept.push_back(info);
    }

    if (kept.empty()) {
      if (mode == RefreshMode::Authoritative) {
        co_return std::unexpected(GeneralError::msg(std::string(kNoValidDevices) + list.jid.to_string()));
      }
      if (mode == RefreshMode::Simple && superseded) resets.push_back(Reset{superseded, list.jid, true});
      continue;
    }
    if (stored) {
      for (const auto& old : stored->devices) {
        const auto now_kept = std::ranges::find(kept, old.device_id, &DeviceInfo::device_id);
        const bool rejected =
            now_kept != kept.end() && key_list && old.device_id != 0 && !key_index_accepted(*key_list, old.key_index);
        if (now_kept == kept.end() || rejected) removed.push_back(Removed{user, old.device_id});
      }
    }
    if (superseded) resets.push_back(Reset{superseded, list.jid, false});

    DeviceList record;
    record.user = user;
    record.devices = std::move(kept);
    record.timestamp = now;
    record.phash = list.hash;
    record.raw_id = raw_id;
    if (mode != RefreshMode::RegistryOnly) {
      const auto jids = device_jids(list.jid, record);
      output.insert(output.end(), jids.begin(), jids.end());
    }

    // Phase C: the storage key is the LID when the pair is known; rows under
    // the user's other key go.
    const std::string storage_key = entry.keys.front();
    for (const auto& key : entry.keys) {
      if (key != storage_key) stale_keys.push_back(key);
    }
    if (storage_key != user && std::ranges::find(entry.keys, user) == entry.keys.end()) stale_keys.push_back(user);
    record.user = storage_key;
    changed.insert(changed.end(), entry.keys.begin(), entry.keys.end());
    changed.push_back(user);
    rows.push_back(record);
    records.emplace_back(storage_key, std::make_shared<const DeviceList>(std::move(record)));
  }

  // Phases D and E: cache, then one journal change.
  if (!records.empty()) {
    co_await registry.topology->store_many(std::move(records), std::move(changed));
    // Phase F: one store write.
    auto stored = co_await registry.store->update_device_lists(std::move(rows));
    if (!stored) {
      co_return std::unexpected(
          GeneralError::context("Failed to update device lists in backend", std::move(stored).error()));
    }
  }
  // Phase G: rows left under a superseded key.
  for (const auto& key : stale_keys) {
    co_await registry.topology->forget(key);
    auto deleted = co_await registry.store->delete_device_list(key);
    if (!deleted) {
      log->warn("Failed to delete stale device row under {} after canonical flip: {}", redacted(key),
                deleted.error().message());
    }
    co_await registry.topology->forget(key);
  }
  // Phase H: devices that left a list no longer hold the sender key.
  for (const auto& gone : removed) {
    auto forgotten = co_await forget_device_sender_keys(registry, gone.user, gone.device);
    if (!forgotten) {
      co_return std::unexpected(GeneralError::context("forgetting a removed device", std::move(forgotten).error()));
    }
  }
  // Phase I: lists whose account identity changed.
  for (const auto& reset : resets) {
    const std::string user = reset.user.user.str();
    std::vector<std::uint16_t> companions;
    for (const auto& device : reset.superseded->devices) {
      if (device.device_id == 0) continue;
      companions.push_back(device.device_id);
      auto forgotten = co_await forget_device_sender_keys(registry, user, device.device_id);
      if (!forgotten) {
        co_return std::unexpected(GeneralError::context("forgetting a removed device", std::move(forgotten).error()));
      }
    }
    log->info("Clearing device record for user {}: removing {} non-primary device(s) due to raw_id change",
              redacted(user), companions.size());
    co_await delete_sessions_for_devices(registry, user, std::move(companions));
    if (reset.invalidate) co_await invalidate_device_cache_locked(registry, user);
  }
  co_return output;
}

}  // namespace ferrule::client::device_registry
