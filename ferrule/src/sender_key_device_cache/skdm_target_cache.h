// skdm_target_cache.h - the client's memo of sender-key distribution
// targets: group JID → the devices of the group's last resolution that
// still needed the sender-key distribution message, with what that answer
// was computed from. The memo refers to the device list and the sender-key
// record only weakly and remembers the record's version, so an entry can
// only be reused while exactly those objects, unchanged, are current (see
// send/skdm_targets.h, its one user).
//
// The statistics counters of the group-send memos live here too: unsigned
// 64-bit, incremented atomically, never reset.
#ifndef FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SKDM_TARGET_CACHE_H
#define FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SKDM_TARGET_CACHE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/portable_cache.h"
#include "ferrule/src/sender_key_device_cache/sender_key_device_cache.h"
#include "ferrule/src/sender_key_device_cache/sender_key_device_record.h"

namespace ferrule::sender_key_device_cache {

/// A group's resolved device JIDs, shared and immutable.
using SharedDevices = std::shared_ptr<const std::vector<ferrule::ferrobase::binary::Jid>>;

/// One memoised answer.
struct SkdmTargetEntry {
  /// The own JID the targets were computed for.
  ferrule::ferrobase::binary::Jid own_jid;
  /// The device list and record they were computed from; weak, so the
  /// memo keeps neither alive (their storage stays reserved while the memo
  /// refers to it, so an address match can never be a newer object).
  std::weak_ptr<const std::vector<ferrule::ferrobase::binary::Jid>> devices;
  std::weak_ptr<const SenderKeyDeviceRecord> record;
  /// The record's version read before the targets were computed.
  std::uint64_t version = 0;
  std::vector<ferrule::ferrobase::binary::Jid> targets;
};

using SkdmTargetTable = ferrule::cache::PortableCache<ferrule::ferrobase::binary::Jid, SkdmTargetEntry>;

/// Counters of the sender-key distribution target resolution.
struct SkdmStats {
  std::atomic<std::uint64_t> skdm_cache_hit{0};
  std::atomic<std::uint64_t> skdm_cache_miss{0};
  std::atomic<std::uint64_t> skdm_cache_devices_changed{0};
  std::atomic<std::uint64_t> skdm_cache_record_changed{0};
  std::atomic<std::uint64_t> skdm_cache_version_changed{0};
  std::atomic<std::uint64_t> skdm_cache_own_jid_changed{0};
  std::atomic<std::uint64_t> skdm_cache_bypassed{0};
  std::atomic<std::uint64_t> skdm_resolve_failed{0};
  std::atomic<std::uint64_t> skdm_cache_not_stored{0};
};

/// Adds 1 to a statistics counter (no ordering needed).
inline void count(std::atomic<std::uint64_t>& counter) noexcept { counter.fetch_add(1, std::memory_order_relaxed); }

/// The client's sender-key caches: which devices hold the own sender key
/// per group, and the memo of distribution targets with its counters.
class SenderKeyCaches {
 public:
  /// Empty caches from the client's settings `sender_key_device_limit` and
  /// `device_resolution_capacity`. `clock` replaces the monotonic clock
  /// (tests).
  explicit SenderKeyCaches(const ferrule::cache::ClientCacheConfig& config = {}, ferrule::cache::CacheClock clock = {});

  [[nodiscard]] const SenderKeyDeviceCache& sender_key_devices() const noexcept { return sender_key_devices_; }
  [[nodiscard]] const SkdmTargetTable& skdm_target_cache() const noexcept { return skdm_target_cache_; }
  [[nodiscard]] SkdmStats& stats() const noexcept { return *stats_; }

 private:
  SenderKeyDeviceCache sender_key_devices_;
  SkdmTargetTable skdm_target_cache_;
  std::unique_ptr<SkdmStats> stats_ = std::make_unique<SkdmStats>();
};

}  // namespace ferrule::sender_key_device_cache

// Compiled once, in skdm_target_cache.cpp.
extern template class ferrule::cache::PortableCache<ferrule::ferrobase::binary::Jid,
                                                    ferrule::sender_key_device_cache::SkdmTargetEntry>;

#endif  // FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_SKDM_TARGET_CACHE_H
