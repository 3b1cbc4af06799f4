// own_key_rotation.h - the account's own sender key of a group: marking
// which group devices hold it, resetting that tracking, and discarding the
// key when members leave or are migrated, so that the next group send makes
// a fresh key and gives it only to the current devices.
//
//   co_await rotate_sender_key_on_participant_remove(host, group, removed_members);
//   co_await force_rotate_own_sender_key(host, group);     // number or LID migration
//
// Every operation here logs its own failures (target
// ferrule::client::sender_keys) and the rotations never fail. Groups, people
// and devices appear in log lines only as pseudonyms.
#ifndef FERRULE_SRC_CLIENT_SENDER_KEYS_OWN_KEY_ROTATION_H
#define FERRULE_SRC_CLIENT_SENDER_KEYS_OWN_KEY_ROTATION_H

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/sender_keys/sender_key_host.h"
#include "ferrule/src/sender_key_device_cache/sender_key_tracking.h"

namespace ferrule::client::sender_keys {

/// The label of the durable flush after a removal's rotation.
inline constexpr const char* kRemoveFlushLabel = "rotate_on_participant_remove";
/// The label of the durable flush after a forced rotation.
inline constexpr const char* kForceFlushLabel = "force_rotate_own_sender_key";

/// Writes the tracking rows of `devices` with `has_key` (with `skip_own`,
/// the account's own devices, under either of its users, are left out) and
/// updates the cached record (sender_key_device_cache::mark_devices). No
/// device left: success without a store call.
[[nodiscard]] ferrule::ferrobase::store_backend::StoreTask<void> mark_devices(SenderKeyHost host, std::string group,
                                                                              std::vector<Jid> devices, bool has_key,
                                                                              bool skip_own);

/// sender_key_device_cache::reset_sender_key_device_tracking on the host's
/// rows and cache.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ferrule::sender_key_device_cache::ResetError>>
reset_sender_key_device_tracking(SenderKeyHost host, std::string group);

/// Deletes the account's own sender-key records of `group` from the Signal
/// cache (the LID's, then the phone number's, each when known; the
/// deletion reaches the store with the next flush), then resets the
/// group's tracking ("rotate_own_sender_key_state: reset failed for {}:
/// {}", warning, when that fails). The caller holds the group's chat lock.
[[nodiscard]] ferrule::ferrobase::support::Task<void> rotate_own_sender_key_state(SenderKeyHost host, Jid group);

/// A member that left a group: the JID the change names, and the member's
/// phone-number JID when the change (or the group's metadata) gives it.
struct RemovedMember {
  Jid jid;
  std::optional<Jid> phone_number;
};

/// After members left `group`: discards the own sender key when one of
/// `removed` holds it, or when that cannot be told. Members are
/// compared by identity: the user of each named JID and of its other
/// address form (LID or phone number, through the host's pairs) against the
/// users of the holder rows; device and server do not count. It cannot be
/// told when the rows cannot be read ("rotate_sender_key_on_participant_remove:
/// read failed for {}: {} — rotating conservatively", warning), or when a
/// removed member's other form is unknown while a holder row is written in
/// that other form. Nothing named: returns at once. Holds the group's chat
/// lock from the read until the reset; flushes durably afterwards
/// (kRemoveFlushLabel) when it rotated.
[[nodiscard]] ferrule::ferrobase::support::Task<void> rotate_sender_key_on_participant_remove(
    SenderKeyHost host, Jid group, std::vector<RemovedMember> removed);

/// After a number or LID migration in `group`: always discards the own
/// sender key under the group's chat lock, then flushes durably
/// (kForceFlushLabel).
[[nodiscard]] ferrule::ferrobase::support::Task<void> force_rotate_own_sender_key(SenderKeyHost host, Jid group);

}  // namespace ferrule::client::sender_keys

#endif  // FERRULE_SRC_CLIENT_SENDER_KEYS_OWN_KEY_ROTATION_H
