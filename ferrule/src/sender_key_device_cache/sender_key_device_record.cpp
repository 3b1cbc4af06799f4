#include "ferrule/src/sender_key_device_cache/sender_key_device_record.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::sender_key_device_cache {

using ferrule::ferrobase::binary::Jid;

std::shared_ptr<const SenderKeyDeviceRecord> load(std::span<const SenderKeyDeviceStatus> rows) {
  auto record = std::make_shared<SenderKeyDeviceRecord>();
  for (const SenderKeyDeviceStatus& row : rows) {
    auto jid = Jid::parse(row.device_jid);
    if (!jid) {
      // The row's text names a device: only its pseudonym reaches the log.
      ferrule::ferrobase::support::logger_for("ferrule::sender_key_device_cache")
          ->warn("Skipping malformed device JID '{}': {}",
                 fmt::format("id#{:016x}", ferrule::ferrobase::binary::jid::log_pseudonym(row.device_jid)),
                 jid.error().to_string());
      continue;
    }
    auto& list = record->devices_by_user[std::string(jid->user.view())];
    auto at = std::lower_bound(list.begin(), list.end(), jid->device,
                               [](const DeviceKeyState& s, std::uint16_t d) { return s.device < d; });
    if (at != list.end() && at->device == jid->device) {
      if (!row.has_key) at->has_key.store(0, std::memory_order_relaxed);
      continue;
    }
    list.emplace(at, jid->device, row.has_key);
  }
  return record;
}

namespace {

const DeviceKeyState* find_device(const std::vector<DeviceKeyState>& list, std::uint16_t device) noexcept {
  auto at = std::lower_bound(list.begin(), list.end(), device,
                             [](const DeviceKeyState& s, std::uint16_t d) { return s.device < d; });
  return at != list.end() && at->device == device ? &*at : nullptr;
}

}  // namespace

bool contains(const SenderKeyDeviceRecord& record, std::string_view user, std::uint16_t device) noexcept {
  auto it = record.devices_by_user.find(user);
  if (it == record.devices_by_user.end() || it->second.empty()) return false;
  const auto& list = it->second;
  const DeviceKeyState& first = list.front();
  if (first.device != 0 || first.has_key.load(std::memory_order_acquire) != 1) return false;
  const DeviceKeyState* own = find_device(list, device);
  return own != nullptr && own->has_key.load(std::memory_order_acquire) == 1;
}

bool clear_flags(const SenderKeyDeviceRecord& record, std::span<const Jid> devices) noexcept {
  bool changed = false;
  for (const Jid& jid : devices) {
    auto it = record.devices_by_user.find(jid.user.view());
    if (it == record.devices_by_user.end()) continue;
    if (const DeviceKeyState* state = find_device(it->second, jid.device)) {
      if (state->has_key.exchange(0, std::memory_order_acq_rel) == 1) changed = true;
    }
  }
  if (changed) record.version.fetch_add(1, std::memory_order_acq_rel);
  return changed;
}

}  // namespace ferrule::sender_key_device_cache
