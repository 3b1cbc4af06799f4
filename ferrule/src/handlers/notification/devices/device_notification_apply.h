// device_notification_apply.h - the handler of "devices" notifications: a
// contact linked or removed a companion device, or its device list changed
// in a way only a contact hash tells.
//
//   co_await devices::apply_device_notification(client, stanza);
//
// The LID/phone-number pair the stanza carries is learned first; then an
// add or remove patches the contact's stored device list under the
// device-topology lock, an update queues a device-list sync for the
// contact, and the notification is published as the DeviceListUpdate
// event. A notification never creates a list: a contact without one gets
// it from a device-list fetch.
//
// A companion is added only on the word of a key-index list that verifies
// with the contact's account identity key: an add without such a list
// (none, undecodable, or no identity pinned yet) does not add the device but
// queues a device-list sync, whose answer is verified before it is applied;
// a list with a bad signature or older than the last verified one is
// refused outright.
#ifndef FERRULE_SRC_HANDLERS_NOTIFICATION_DEVICES_DEVICE_NOTIFICATION_APPLY_H
#define FERRULE_SRC_HANDLERS_NOTIFICATION_DEVICES_DEVICE_NOTIFICATION_APPLY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/iq/devices/device_notification.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/device_registry/registry_context.h"
#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::notification::devices {

inline constexpr std::string_view kDevicesNotificationType = "devices";

/// Handles one "devices" notification; never fails (failures are logged).
[[nodiscard]] ferrule::ferrobase::support::Task<void> apply_device_notification(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node);

/// What patch_device_add did.
enum class AddOutcome : std::uint8_t {
  /// No stored list for the user: nothing written.
  NoRecord,
  /// The list was written (the device itself may have been left out when
  /// the key-index list does not accept it).
  Written,
  /// No usable key-index list: nothing written; the caller asks for a
  /// device-list sync.
  Unverified,
  /// The key-index list does not verify with the contact's identity key,
  /// or a cleanup failed: nothing written.
  Refused,
};

/// Applies one added device to the stored list of `user`, holding the
/// device-topology lock. With a key-index list that the registry's check
/// verifies (decodes, signed by the user's account identity key, not older
/// than the last verified one):
/// a changed raw id resets the companions (sessions and sender-key rows);
/// companions the list no longer accepts lose their sender-key rows and
/// leave the list; the new device is upserted when the list accepts its
/// key index; device 0 is always kept.
[[nodiscard]] ferrule::ferrobase::support::Task<AddOutcome> patch_device_add(
    ferrule::client::device_registry::RegistryContext registry, ferrule::ferrobase::binary::Jid user,
    ferrule::ferrobase::iq::devices::DeviceEntry entry,
    std::optional<ferrule::ferrobase::iq::devices::KeyIndexList> key_index_list);

/// Removes device `device` (never device 0) from the stored list of `user`,
/// holding the device-topology lock: its sessions and sender-key rows go,
/// then the list is written. Nothing is written when the device is not
/// listed or its sender-key rows cannot be deleted.
[[nodiscard]] ferrule::ferrobase::support::Task<void> patch_device_remove(
    ferrule::client::device_registry::RegistryContext registry, std::string user, std::uint16_t device);

/// The 24-bit key of a contact hash: the unpadded standard base64 of
/// exactly three bytes, big-endian; none for anything else.
[[nodiscard]] std::optional<std::uint32_t> decode_contact_hash(std::string_view hash) noexcept;

}  // namespace ferrule::handlers::notification::devices

#endif  // FERRULE_SRC_HANDLERS_NOTIFICATION_DEVICES_DEVICE_NOTIFICATION_APPLY_H
