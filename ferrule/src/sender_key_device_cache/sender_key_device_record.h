// sender_key_device_record.h - which devices of one group hold the
// account's own sender key for that group, as the protocol store's
// sender_key_devices rows say.
//
//   auto record = sender_key_device_cache::load(rows);
//   if (!sender_key_device_cache::contains(*record, "4915123", 2)) { ... send the SKDM ... }
//
// A record's structure never changes after it is built. Only the has_key
// flags change in place, and only from 1 to 0 (a device marked as needing
// a fresh distribution message); `version` counts the calls that cleared at
// least one flag, so memos derived from the record can tell by comparing one
// number. Any other change of the tracking goes to the store and drops the
// cached record instead.
#ifndef FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SENDER_KEY_DEVICE_RECORD_H
#define FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SENDER_KEY_DEVICE_RECORD_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"

namespace ferrule::sender_key_device_cache {

/// One recorded device of a user.
struct DeviceKeyState {
  std::uint16_t device = 0;
  /// 1: the device holds the group's current sender key; 0: it needs a
  /// fresh distribution message. Cleared in place while others read.
  mutable std::atomic<std::uint8_t> has_key{0};

  DeviceKeyState(std::uint16_t d, bool key) : device(d), has_key(key ? 1 : 0) {}
  DeviceKeyState(const DeviceKeyState& o) : device(o.device), has_key(o.has_key.load(std::memory_order_relaxed)) {}
  DeviceKeyState& operator=(const DeviceKeyState& o) {
    device = o.device;
    has_key.store(o.has_key.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
};

/// Hashes user texts for the record's table (heterogeneous lookup).
struct UserTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

/// A group's sender-key holders, shared by reference between every task
/// that reads it.
struct SenderKeyDeviceRecord {
  /// User text (the user part of a device JID only: server, agent and
  /// device number are not part of the key) → that user's recorded
  /// devices, sorted by device number without duplicates, never empty.
  std::unordered_map<std::string, std::vector<DeviceKeyState>, UserTextHash, std::equal_to<>> devices_by_user;
  /// 0 when built; +1 for every in-place forget that cleared a flag.
  mutable std::atomic<std::uint64_t> version{0};
};

using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;

/// Builds a group's record from its stored rows. A row whose device JID
/// does not parse is skipped with the warning "Skipping malformed device
/// JID '{}': {}" (target ferrule::sender_key_device_cache). Two rows naming
/// the same user text and device number hold the key only when both say
/// so: a forget mark wins over a positive row.
[[nodiscard]] std::shared_ptr<const SenderKeyDeviceRecord> load(std::span<const SenderKeyDeviceStatus> rows);

/// Whether device `device` of `user` holds the key: the user has an entry,
/// its lowest recorded device is device 0 holding the key, and the device
/// itself is recorded holding the key. A device without an entry does not.
[[nodiscard]] bool contains(const SenderKeyDeviceRecord& record, std::string_view user, std::uint16_t device) noexcept;

/// The in-place forget: clears the has_key flag of every listed device
/// that the record holds (matched by user text and device number), each
/// with an atomic exchange, and adds 1 to `version` when at least one flag
/// went from 1 to 0. True when a flag changed.
bool clear_flags(const SenderKeyDeviceRecord& record, std::span<const ferrule::ferrobase::binary::Jid> devices) noexcept;

}  // namespace ferrule::sender_key_device_cache

#endif  // FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SENDER_KEY_DEVICE_RECORD_H
