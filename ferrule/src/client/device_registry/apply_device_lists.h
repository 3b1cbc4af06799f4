// apply_device_lists.h - writing a usync device answer into the registry.
// The caller holds the LID-PN lock and the device-topology lock (in that
// order) for the whole call, and has recorded the answer's LID/phone-number
// pairs first, so the storage keys below already see them.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_APPLY_DEVICE_LISTS_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_APPLY_DEVICE_LISTS_H

#include <expected>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/iq/usync/device_lists.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::client::device_registry {

using ferrule::ferrobase::support::GeneralError;

/// Records every LID/phone-number pair of `answer` in the LID-PN cache and
/// the store (one batch). A store failure is the error ("persisting LID-PN
/// mapping: ..."); the cache entries stay.
[[nodiscard]] Task<std::expected<void, GeneralError>> record_lid_mappings(
    RegistryContext registry, ferrule::ferrobase::iq::usync::UsyncDeviceLists answer);

/// Applies the device lists of `answer` for the users in `requested` (a
/// list for a user not asked for, directly or through a pair of the
/// answer, is logged and ignored; so is a list without devices). Each list
/// is stored under the user's LID when known, else under the user as
/// answered; the cache is written and one change of the users' keys is
/// recorded, then the store is written in one call ("Failed to update
/// device lists in backend" on failure). A row left under the user's other
/// key (the phone number of a user now keyed by LID) is removed, and the sender-key rows of
/// devices that left a list are deleted. Returns the storage keys written.
[[nodiscard]] Task<std::expected<std::vector<std::string>, GeneralError>> apply_device_lists(
    RegistryContext registry, ferrule::ferrobase::iq::usync::UsyncDeviceLists answer, std::vector<Jid> requested);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_APPLY_DEVICE_LISTS_H
