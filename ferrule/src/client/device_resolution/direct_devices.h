// direct_devices.h - the devices a direct message is encrypted for: every
// device of the recipient and every other device of the own account, in
// the recipient's addressing form, without hosted devices and without the
// sending device.
//
//   DmDeviceResolution memo;   // one per client
//   ORVO_CO_TRY(set, co_await resolve_direct_devices(registry, memo, to, recipient, own_pn, own_lid, false));
//   for (const auto& device : set->devices()) ...
//
// Whether a device or the recipient is the own account is decided by user
// and server together (the own phone-number JID or the own LID), never by
// the user digits alone.
#ifndef FERRULE_SRC_CLIENT_DEVICE_RESOLUTION_DIRECT_DEVICES_H
#define FERRULE_SRC_CLIENT_DEVICE_RESOLUTION_DIRECT_DEVICES_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/client/device_resolution/dm_device_cache.h"
#include "ferrule/src/send/resolved_devices.h"

namespace ferrule::client::device_resolution {

using device_registry::RegistryContext;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

inline constexpr std::string_view kLidDmBeforeOwnLid =
    "Cannot send a LID-addressed DM before the device LID is known";

/// The uncached resolution's answer.
struct DirectDevices {
  /// Sorted by the JID order, distinct.
  std::vector<Jid> devices;
  /// Both lists came from the registry, so the result may be cached.
  bool complete = false;
};

/// Whether `recipient` is the own account: on the user server with the
/// own phone-number user, or on the LID server with the own LID user.
[[nodiscard]] bool is_own_recipient(const Jid& recipient, const Jid& own_pn,
                                    const std::optional<Jid>& own_lid) noexcept;

/// The uncached resolution. With `force_refresh`, the recipient's and the
/// own lists are first re-read from the server (its error ends the call).
/// A list the registry lacks is fetched once (a failure is logged and the
/// registry's view used); a recipient still unknown is targeted as
/// `recipient` itself and the answer is not complete. A LID recipient gets
/// the own devices under the own LID (kLidDmBeforeOwnLid without one).
[[nodiscard]] Task<std::expected<DirectDevices, GeneralError>> collect_direct_devices(
    RegistryContext registry, Jid to, Jid recipient, Jid own_pn, std::optional<Jid> own_lid,
    bool force_refresh);

/// The journal keys a cached set of `devices` depends on: the recipient's,
/// the own JIDs' and every device's user, each with its LID-PN counterpart
/// when the cache knows it; sorted and distinct.
[[nodiscard]] Task<std::vector<std::uint64_t>> direct_key_hashes(RegistryContext registry, Jid recipient,
                                                                 Jid own_pn, std::optional<Jid> own_lid,
                                                                 std::vector<Jid> devices);

/// The set of collect_direct_devices as a shared ResolvedDevices. Unless
/// `force_refresh` or the memo is off, a cached set for the same own JIDs
/// is returned while the change journal proves its users unchanged, and a
/// complete resolution is cached under `recipient` with the journal
/// sequence read before it started.
[[nodiscard]] Task<std::expected<std::shared_ptr<const ferrule::send::ResolvedDevices>, GeneralError>>
resolve_direct_devices(RegistryContext registry, const DmDeviceResolution& memo, Jid to, Jid recipient,
                       Jid own_pn, std::optional<Jid> own_lid, bool force_refresh);

}  // namespace ferrule::client::device_resolution

#endif  // FERRULE_SRC_CLIENT_DEVICE_RESOLUTION_DIRECT_DEVICES_H
