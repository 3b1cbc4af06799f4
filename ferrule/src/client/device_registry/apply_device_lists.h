// apply_device_lists.h - writing a usync device answer into the registry.
// The caller holds the LID-PN lock and the device-topology lock (in that
// order) for the whole call, and has recorded the answer's LID/phone-number
// pairs first, so the storage keys below already see them.
//
//   ORVO_CO_TRY_VOID(co_await record_lid_mappings(registry, answer));
//   ORVO_CO_TRY(devices, co_await apply_device_list_result(registry, answer, users, RefreshMode::Simple));
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_APPLY_DEVICE_LISTS_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_APPLY_DEVICE_LISTS_H

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/iq/usync/device_lists.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::client::device_registry {

using ferrule::ferrobase::support::GeneralError;

/// How a device-list answer is applied.
enum class RefreshMode : std::uint8_t {
  /// The fill of a lookup's misses: device JIDs returned; a user left
  /// without valid devices is skipped.
  Simple = 0,
  /// A refresh whose caller needs the current lists: device JIDs returned;
  /// a user left without valid devices fails the whole apply before
  /// anything is written.
  Authoritative = 1,
  /// A group refresh that reads the lists back itself: nothing returned; a
  /// user whose key-index list does not decode is skipped.
  RegistryOnly = 2,
};

inline constexpr std::string_view kNoValidDevices = "device-list refresh left no valid devices for ";
/// The start of the error of an authoritative apply that refused a list.
inline constexpr std::string_view kRefusedDeviceList = "refused the device list of ";

/// Records every LID/phone-number pair of `answer` in the LID-PN cache and
/// the store (one batch). A store failure is the error ("persisting LID-PN
/// mapping: ..."); the cache entries stay.
[[nodiscard]] Task<std::expected<void, GeneralError>> record_lid_mappings(
    RegistryContext registry, ferrule::ferrobase::iq::usync::UsyncDeviceLists answer);

/// Applies the device lists of `answer` for the users in `requested` (a
/// list for a user not asked for, directly or through a pair of the
/// answer, is logged and ignored).
///
/// Per user: the stored list (cache, then one batched store read) gives
/// the key indexes the answer leaves out and the raw identity number.
/// Companions are vouched for only by a key-index list that decodes, is
/// signed by the account's identity key (the own account's key, or the
/// primary device's identity as the Signal store pinned it) and is not
/// older than the last verified one. A list that fails (or names
/// companions without a key-index list, or whose account key is not known
/// yet) is refused: nothing is written for the user, the stored list stays,
/// and the user's stored device JIDs (else its primary alone) are returned.
/// In Authoritative mode a refusal fails the apply with "refused the device
/// list of <user>: <why>", except for an unknown account key. Companions
/// whose key index the list does not accept are dropped (the primary never
/// is). A changed raw identity number resets the old list: the sender-key
/// rows and the sessions of its companions go.
///
/// Each list is stored under the user's LID when known: cache writes and
/// one journal change first, then one store write ("Failed to update
/// device lists in backend" on failure), then the rows under the user's
/// other key go, devices that left a list lose their sender-key rows, and
/// resets run. Returns the answered device JIDs (none in RegistryOnly).
[[nodiscard]] Task<std::expected<std::vector<Jid>, GeneralError>> apply_device_list_result(
    RegistryContext registry, ferrule::ferrobase::iq::usync::UsyncDeviceLists answer, std::vector<Jid> requested,
    RefreshMode mode);

/// Deletes the Signal sessions of `devices` of `user` under every address
/// form of the user (phone number, LID, hosted, hosted LID), then flushes
/// the Signal cache (a failure is logged). Nothing without a client or a
/// Signal cache.
[[nodiscard]] Task<void> delete_sessions_for_devices(RegistryContext registry, std::string user,
                                                     std::vector<std::uint16_t> devices);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_APPLY_DEVICE_LISTS_H
