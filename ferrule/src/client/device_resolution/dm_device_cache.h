// dm_device_cache.h - the client's memo of resolved direct-message device
// sets: recipient JID → the shared set with what it depends on (the own
// JIDs it was resolved for, the change-journal sequence at which it is
// known current, and the journal keys of every user involved).
//
//   DmDeviceResolution memo(512, /*enabled=*/true);   // one per client
//   auto set = co_await resolve_direct_devices(registry, memo, to, recipient, own_pn, own_lid, false);
#ifndef FERRULE_SRC_CLIENT_DEVICE_RESOLUTION_DM_DEVICE_CACHE_H
#define FERRULE_SRC_CLIENT_DEVICE_RESOLUTION_DM_DEVICE_CACHE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/cache/portable_cache.h"
#include "ferrule/src/send/resolved_devices.h"

namespace ferrule::client::device_resolution {

using ferrule::ferrobase::binary::Jid;

/// One cached resolution, immutable once built.
struct DmDeviceCacheEntry {
  std::optional<Jid> own_lid;
  /// The journal sequence at which the set is known to be current.
  std::uint64_t sequence = 0;
  /// Journal keys of every user the set depends on, ascending, distinct.
  std::shared_ptr<const std::vector<std::uint64_t>> key_hashes;
  std::shared_ptr<const ferrule::send::ResolvedDevices> devices;
  Jid own_pn;
};

using DmDeviceCache = ferrule::cache::PortableCache<Jid, DmDeviceCacheEntry>;

/// The default bound of the memo (the client's cache configuration gives
/// its own).
inline constexpr std::uint64_t kDefaultDmDeviceCacheCapacity = 512;

/// The memo and its switch: when off, it is neither read nor written.
class DmDeviceResolution {
 public:
  explicit DmDeviceResolution(std::uint64_t capacity = kDefaultDmDeviceCacheCapacity, bool enabled = true);

  [[nodiscard]] const DmDeviceCache& cache() const noexcept { return cache_; }
  [[nodiscard]] bool enabled() const noexcept { return enabled_; }

 private:
  DmDeviceCache cache_;
  bool enabled_;
};

}  // namespace ferrule::client::device_resolution

// Compiled once, in dm_device_cache.cpp.
extern template class ferrule::cache::PortableCache<ferrule::ferrobase::binary::Jid,
                                                    ferrule::client::device_resolution::DmDeviceCacheEntry>;

#endif  // FERRULE_SRC_CLIENT_DEVICE_RESOLUTION_DM_DEVICE_CACHE_H
