// device_refresh.h - asking the server for device lists (usync) and
// applying the answers to the registry without ever writing back a list
// that changed while the request was in flight.
//
// Every refresh runs the same bounded loop, at most three attempts: note
// the change journal's sequence, send the usync query with no lock held,
// take the LID-PN lock and then the device-topology lock, and apply the
// answer only when the journal recorded no change for any user the answer
// touches since the note; otherwise release both locks and ask again. This
// holds for the fill of a lookup's misses too: an answer that was in flight
// while a device notification or an invalidation changed a user never
// overwrites the newer state.
//
// Concurrent lookups that miss the same users share one query: the first
// claims the users (DeviceTopology::fetch_flights), the others wait for it
// and read the result from the registry.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DEVICE_REFRESH_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DEVICE_REFRESH_H

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::client::device_registry {

using ferrule::ferrobase::support::GeneralError;

/// Attempts of a refresh before it gives up.
inline constexpr std::size_t kMaxRefreshAttempts = 3;
inline constexpr std::string_view kAuthoritativeRefreshKeptChanging =
    "device registry kept changing while an authoritative refresh was in flight";
inline constexpr std::string_view kGroupRefreshKeptChanging =
    "device registry kept changing while a group refresh was in flight";

/// The authoritative refresh of `users` (bare, sorted, unique): every
/// requested user must come back with devices (else the answer's parse
/// error). Fails with kAuthoritativeRefreshKeptChanging after three
/// attempts that each saw a change. An empty list sends nothing.
[[nodiscard]] Task<std::expected<void, GeneralError>> refresh_device_lists(RegistryContext registry,
                                                                         std::vector<Jid> users);

/// The authoritative refresh of `users` made bare, sorted and
/// de-duplicated, without looking at the registry first; the answered
/// device JIDs.
[[nodiscard]] Task<std::expected<std::vector<Jid>, GeneralError>> refresh_devices_authoritative(
    RegistryContext registry, std::vector<Jid> users);

/// refresh_device_lists for `users` made bare, sorted and de-duplicated,
/// without looking at the registry first.
[[nodiscard]] Task<std::expected<void, GeneralError>> refresh_user_devices(RegistryContext registry,
                                                                         std::vector<Jid> users);

/// A sync of the device lists of `users` (made bare, sorted and
/// de-duplicated) that a device notification or a message from an unknown
/// device asked for: the server is asked whatever the registry holds, and
/// each answered user's list replaces the stored one under the locks (the
/// same bounded loop as every refresh). A user the answer leaves without
/// valid devices keeps its stored list, and a failed query changes
/// nothing, so the last verified list (and its timestamps, which refuse a
/// replayed older list) survives until a newer one is applied. The
/// answered device JIDs.
[[nodiscard]] Task<std::expected<std::vector<Jid>, GeneralError>> sync_user_devices(RegistryContext registry,
                                                                                   std::vector<Jid> users);

/// The device JIDs of `users` (each taken as its bare user): from the
/// registry, and from the server for the users it does not know (one query
/// for all misses of the call, de-duplicated; users another lookup is
/// already fetching are waited for instead). Devices of cached users come
/// first, then the fetched ones. A user the server gives no valid devices
/// for is left out. Only the server fetch can fail, and then the whole call
/// fails.
[[nodiscard]] Task<std::expected<std::vector<Jid>, GeneralError>> get_user_devices(RegistryContext registry,
                                                                                  std::vector<Jid> users);

/// get_user_devices over bare copies of `users` (in the given order).
[[nodiscard]] Task<std::expected<std::vector<Jid>, GeneralError>> fetch_user_devices(RegistryContext registry,
                                                                                    std::span<const Jid> users);

/// The device JIDs of a group's participants and of the own account's
/// other devices. With `refresh`, every user is asked of the server and the
/// answer applied under the locks (kGroupRefreshKeptChanging after three
/// attempts that each saw a change); users without a list are left out.
/// In a LID-addressed group, phone-number devices of users the group's
/// table knows come back as LID devices.
[[nodiscard]] Task<std::expected<std::vector<Jid>, GeneralError>> resolve_group_devices(
    RegistryContext registry, ferrule::ferrobase::cached_records::GroupRoutingInfo group, Jid own, bool refresh);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DEVICE_REFRESH_H
