// group_devices_cached.h - a group's devices, resolved once and reused
// while nothing they depend on changed: the same participant record object
// is current, and the change journal proves that no user involved (each
// participant in both its LID and phone-number form, the own user, every
// resolved device's user) changed since the entry's sequence.
//
//   auto devices = co_await resolve_group_devices_cached(registry, memo, group_jid, participants, own_lid);
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_GROUP_DEVICES_CACHED_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_GROUP_DEVICES_CACHED_H

#include <expected>
#include <memory>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/cache/group_device_cache.h"
#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::client::device_registry {

// The memo's types live with the client's other caches.
using ferrule::cache::GroupDeviceEntry;
using ferrule::cache::GroupDeviceResolution;
using ferrule::cache::GroupDeviceStats;
using ferrule::cache::ParticipantContext;
using ferrule::cache::SharedDeviceJids;

/// The device JIDs of `group`'s participants and of the own account (`own`
/// in the form the caller uses for the group): the memo's entry when it is
/// proved current, else resolve_group_devices (without a forced refresh),
/// stored with the sequence read before the lookup. An error of the
/// resolution is returned as it is; the memo keeps what it held.
[[nodiscard]] Task<std::expected<SharedDeviceJids, ferrule::ferrobase::support::GeneralError>>
resolve_group_devices_cached(RegistryContext registry, const GroupDeviceResolution& memo, Jid group,
                             std::shared_ptr<const ParticipantContext> context, Jid own);

/// The member keys an entry depends on, sorted and distinct.
[[nodiscard]] std::vector<std::uint64_t> group_member_keys(const ParticipantContext& context, const Jid& own,
                                                           const std::vector<Jid>& devices);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_GROUP_DEVICES_CACHED_H
