// group_device_cache.h - the client's memo of resolved group devices: group
// JID → the device JIDs of the group's participants and of the own account,
// with what the answer depended on (the participant record it was resolved
// from, the member keys of every user involved, and the change-journal
// sequence read before the resolution).
//
//   GroupDeviceResolution memo(512, /*enabled=*/true);   // ClientCaches::group_devices
//   (the device registry's resolve_group_devices_cached reads and fills it)
#ifndef FERRULE_SRC_CACHE_GROUP_DEVICE_CACHE_H
#define FERRULE_SRC_CACHE_GROUP_DEVICE_CACHE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/src/cache/portable_cache.h"

namespace ferrule::cache {

/// A group's participants and their LID/phone-number pairs, as one shared
/// object: a change of participants makes a new object.
using ParticipantContext = ferrule::ferrobase::cached_records::GroupRoutingInfo;
/// Resolved device JIDs, shared and immutable.
using SharedDeviceJids = std::shared_ptr<const std::vector<ferrule::ferrobase::binary::Jid>>;

struct GroupDeviceEntry {
  /// The context the entry was resolved from; weak, so the memo keeps it
  /// not alive, but its storage stays reserved while referred to, so an
  /// address match can never be a newer object.
  std::weak_ptr<const ParticipantContext> context;
  /// Member keys of every user involved, sorted and distinct.
  std::shared_ptr<const std::vector<std::uint64_t>> member_keys;
  SharedDeviceJids devices;
  /// The change-journal sequence read before the resolution (or the
  /// revalidation) that stored the entry.
  std::uint64_t sequence = 0;
};

using GroupDeviceCache = ferrule::cache::PortableCache<ferrule::ferrobase::binary::Jid, GroupDeviceEntry>;

/// The default bound of the memo and of the distribution-target memo,
/// which always share one capacity setting.
inline constexpr std::uint64_t kDefaultDeviceResolutionCapacity = 512;

/// Counters of the memo: unsigned 64-bit, incremented atomically, never
/// reset.
struct GroupDeviceStats {
  std::atomic<std::uint64_t> group_devices_hit{0};
  std::atomic<std::uint64_t> group_devices_revalidated{0};
  std::atomic<std::uint64_t> group_devices_miss{0};
  std::atomic<std::uint64_t> group_devices_participants_changed{0};
  std::atomic<std::uint64_t> group_devices_stale{0};
  std::atomic<std::uint64_t> group_devices_bypassed{0};
};

/// The memo, its counters and its switch (when off, the memo is neither
/// read nor written).
class GroupDeviceResolution {
 public:
  explicit GroupDeviceResolution(std::uint64_t capacity = kDefaultDeviceResolutionCapacity, bool enabled = true);

  [[nodiscard]] const GroupDeviceCache& cache() const noexcept { return cache_; }
  [[nodiscard]] GroupDeviceStats& stats() const noexcept { return *stats_; }
  [[nodiscard]] bool enabled() const noexcept { return enabled_; }

 private:
  GroupDeviceCache cache_;
  std::unique_ptr<GroupDeviceStats> stats_ = std::make_unique<GroupDeviceStats>();
  bool enabled_;
};

}  // namespace ferrule::cache

// Compiled once, in group_device_cache.cpp.
extern template class ferrule::cache::PortableCache<ferrule::ferrobase::binary::Jid,
                                                    ferrule::cache::GroupDeviceEntry>;

#endif  // FERRULE_SRC_CACHE_GROUP_DEVICE_CACHE_H
