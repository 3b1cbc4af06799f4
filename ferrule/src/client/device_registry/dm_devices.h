// dm_devices.h - the device targets of one direct message: the recipient's
// devices and the own account's other devices, without hosted devices and
// without the sending device.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DM_DEVICES_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DM_DEVICES_H

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::client::device_registry {

inline constexpr std::string_view kLidDmBeforeOwnLid = "Cannot send a LID-addressed DM before the device LID is known";

struct DmDevices {
  /// Sorted, without repeats.
  std::vector<Jid> targets;
  /// True when the recipient's list and the own list were both known.
  bool complete = false;
};

/// With `refresh`, first refreshes the recipient's and the own lists from
/// the server (its error is the result). A list missing from the registry
/// is fetched once (a failure is logged; the registry's view is used). An
/// unknown recipient is targeted as given. A LID recipient gets the own
/// devices under `own_lid` (kLidDmBeforeOwnLid when it is unknown).
[[nodiscard]] Task<std::expected<DmDevices, ferrule::ferrobase::support::GeneralError>> resolve_dm_devices(
    RegistryContext registry, Jid recipient, Jid own_pn, std::optional<Jid> own_lid, bool refresh);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_DM_DEVICES_H
