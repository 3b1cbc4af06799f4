#include "ferrule/src/send/skdm_targets.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::send {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::support::Task;
using ferrule::sender_key_device_cache::count;
using ferrule::sender_key_device_cache::SkdmStats;

namespace {

/// The device number of hosted companion devices, which never take part in
/// the sender-key distribution.
constexpr std::uint16_t kHostedDeviceNumber = 99;

std::shared_ptr<spdlog::logger> send_log() { return ferrule::ferrobase::support::logger_for("ferrule::send"); }

std::string redacted(std::string_view text) {
  return fmt::format("id#{:016x}", ferrule::ferrobase::binary::jid::log_pseudonym(text));
}

bool agent_ignored(JidServer server) noexcept {
  return server == JidServer::Pn || server == JidServer::Lid || server == JidServer::Hosted ||
         server == JidServer::HostedLid;
}

}  // namespace

Task<RecordRef> load_sender_key_devices(SenderKeyRowReader read, std::string group) {
  auto reading = read(group);
  auto rows = co_await std::move(reading);
  if (!rows) {
    send_log()->warn("Failed to read sender key devices for {}: {}", redacted(group), rows.error().to_string());
    co_return ferrule::sender_key_device_cache::load({});
  }
  co_return ferrule::sender_key_device_cache::load(*rows);
}

ferrule::sender_key_device_cache::RecordLoader sender_key_loader(SenderKeyRowReader read) {
  return [read = std::move(read)](std::string group) { return load_sender_key_devices(read, std::move(group)); };
}

ferrule::sender_key_device_cache::RecordLoader sender_key_loader(
    std::shared_ptr<ferrule::sender_key_device_cache::SenderKeyRows> rows) {
  return sender_key_loader([rows = std::move(rows)](std::string group) {
    return rows->get_sender_key_devices(std::move(group));
  });
}

bool same_own_jid(const Jid& a, const Jid& b) noexcept {
  if (a.user.view() != b.user.view() || a.server != b.server || a.device != b.device || a.integrator != b.integrator)
    return false;
  return agent_ignored(a.server) || a.agent == b.agent;
}

std::vector<Jid> collect_skdm_targets(std::string_view group_text, const std::vector<Jid>& devices,
                                      const SenderKeyDeviceRecord& record, const Jid& own) {
  std::vector<Jid> targets;
  std::size_t excluded = 0;
  for (const Jid& device : devices) {
    const bool hosted = device.device == kHostedDeviceNumber || device.server == JidServer::Hosted ||
                        device.server == JidServer::HostedLid;
    const bool self = device.user.view() == own.user.view() && device.device == own.device;
    if (hosted || self) {
      ++excluded;
      continue;
    }
    if (ferrule::sender_key_device_cache::contains(record, device.user.view(), device.device)) continue;
    targets.push_back(device);
  }
  send_log()->debug("SKDM targets for {}: {} of {} devices ({} excluded)", redacted(group_text), targets.size(),
                    devices.size(), excluded);
  return targets;
}

namespace cache_entry {

Mismatch same_generation(const SkdmTargetEntry& entry, const SharedDevices& devices, const RecordRef& record,
                         std::uint64_t version, const Jid& own) noexcept {
  // Address comparisons through the weak references: their storage stays
  // reserved while the entry refers to it, so a match is the same object.
  const std::weak_ptr<const std::vector<Jid>> current_devices = devices;
  const std::weak_ptr<const SenderKeyDeviceRecord> current_record = record;
  const auto same_object = [](const auto& a, const auto& b) { return !a.owner_before(b) && !b.owner_before(a); };
  if (!same_object(entry.devices, current_devices)) return Mismatch::Devices;
  if (!same_object(entry.record, current_record)) return Mismatch::Record;
  if (entry.version != version) return Mismatch::Version;
  if (!same_own_jid(entry.own_jid, own)) return Mismatch::OwnJid;
  return Mismatch::None;
}

}  // namespace cache_entry

namespace device_list {

bool all_own_user(const std::vector<Jid>& list, const std::optional<Jid>& own_pn,
                  const std::optional<Jid>& own_lid) noexcept {
  if (list.empty() || (!own_pn && !own_lid)) return false;
  for (const Jid& jid : list) {
    const bool pn_user = own_pn && jid.user.view() == own_pn->user.view();
    const bool lid_user = own_lid && jid.user.view() == own_lid->user.view();
    if (!pn_user && !lid_user) return false;
  }
  return true;
}

}  // namespace device_list

namespace {

void count_mismatch(SkdmStats& stats, cache_entry::Mismatch why) noexcept {
  switch (why) {
    case cache_entry::Mismatch::Devices: count(stats.skdm_cache_devices_changed); break;
    case cache_entry::Mismatch::Record: count(stats.skdm_cache_record_changed); break;
    case cache_entry::Mismatch::Version: count(stats.skdm_cache_version_changed); break;
    case cache_entry::Mismatch::OwnJid: count(stats.skdm_cache_own_jid_changed); break;
    case cache_entry::Mismatch::None: count(stats.skdm_cache_hit); break;
  }
}

}  // namespace

Task<std::optional<SkdmTargets>> resolve_skdm_targets(SkdmSources sources, std::string group_text, Jid group,
                                                      Jid own, DeviceResolver resolve_devices) {
  const SenderKeyCaches& caches = *sources.caches;
  SkdmStats& stats = caches.stats();
  auto loading = ferrule::sender_key_device_cache::get_or_load(caches.sender_key_devices(), group_text,
                                                               sources.load_record);
  RecordRef record = co_await std::move(loading);

  auto resolving = resolve_devices();
  auto resolved = co_await std::move(resolving);
  if (!resolved) {
    count(stats.skdm_resolve_failed);
    send_log()->warn("Failed to resolve devices for SKDM check in {}: {}", redacted(group_text),
                     resolved.error().chain_text());
    co_return std::nullopt;
  }
  SharedDevices devices = std::move(*resolved);
  if (!devices) devices = std::make_shared<const std::vector<Jid>>();

  // Read once: a forget that runs from here on raises the version past
  // what a memo entry of this run records.
  const std::uint64_t version = record->version.load(std::memory_order_acquire);

  if (sources.device_caches_enabled) {
    auto looking = caches.skdm_target_cache().get(group);
    std::optional<SkdmTargetEntry> entry = co_await std::move(looking);
    if (!entry) {
      count(stats.skdm_cache_miss);
    } else {
      const auto why = cache_entry::same_generation(*entry, devices, record, version, own);
      count_mismatch(stats, why);
      if (why == cache_entry::Mismatch::None) co_return SkdmTargets{std::move(devices), std::move(entry->targets)};
    }
  } else {
    count(stats.skdm_cache_bypassed);
  }

  std::vector<Jid> targets = collect_skdm_targets(group_text, *devices, *record, own);

  if (sources.device_caches_enabled) {
    bool memoise = true;
    if (!targets.empty()) {
      const OwnAccountJids account = sources.own_account ? sources.own_account() : OwnAccountJids{};
      if (!device_list::all_own_user(targets, account.pn, account.lid)) {
        count(stats.skdm_cache_not_stored);
        memoise = false;
      }
    }
    if (memoise) {
      SkdmTargetEntry entry{own, devices, record, version, targets};
      auto storing = caches.skdm_target_cache().insert(std::move(group), std::move(entry));
      co_await std::move(storing);
    }
  }
  co_return SkdmTargets{std::move(devices), std::move(targets)};
}

}  // namespace ferrule::send
