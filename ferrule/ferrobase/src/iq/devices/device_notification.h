// device_notification.h - the reader of a devices notification: the server
// telling that a user's set of devices changed (a device was linked, removed,
// or the list changed otherwise).
//
//   <notification type="devices" from="u@..." lid="l@..." id="..." t="...">
//     <add|remove>
//       <key-index-list ts="...">signed list bytes</key-index-list>
//       <device jid="u:3@..." key-index="2" lid="l:3@..."/>
//     </add|remove>
//     or <update hash="..."/>
//   </notification>
//
//   ORVO_TRY(notification, parse_device_notification(stanza));
//   for (const auto& device : notification.operation.devices) registry.apply(notification.operation.type, device);
//
// The operation child is chosen by priority (remove, then add, then update),
// not by position. An add or remove names at most kMaxDevicesPerNotification
// devices; a <device> that cannot be read, and every one past that bound, is
// left out and listed in `skipped` with its reason, so one bad entry costs
// only itself. Nothing is logged here.
#ifndef FERRULE_FERROBASE_SRC_IQ_DEVICES_DEVICE_NOTIFICATION_H
#define FERRULE_FERROBASE_SRC_IQ_DEVICES_DEVICE_NOTIFICATION_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::iq::devices {

using binary::Bytes;
using binary::Jid;
using binary::NodeRef;

/// Most devices one add or remove is read for; later ones are skipped.
inline constexpr std::size_t kMaxDevicesPerNotification = 64;
/// Largest signed key-index list accepted.
inline constexpr std::size_t kMaxSignedKeyIndexBytes = 16 * 1024;

/// Why a devices notification (or one of its parts) could not be read;
/// message() is the text.
class DeviceNotificationError {
 public:
  explicit DeviceNotificationError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::string message() const { return text_; }
  friend bool operator==(const DeviceNotificationError&, const DeviceNotificationError&) = default;

 private:
  std::string text_;
};

/// What happened to the user's devices.
enum class DeviceNotificationType : std::uint8_t { Add, Remove, Update };

/// "add", "remove" or "update".
[[nodiscard]] std::string_view to_text(DeviceNotificationType type) noexcept;
/// Exactly "add", "remove" or "update" (case-sensitive); anything else
/// fails with "unknown DeviceNotificationType: <text>".
[[nodiscard]] std::expected<DeviceNotificationType, DeviceNotificationError> device_notification_type_from_str(
    std::string_view text);

/// The signed list of the user's valid key indexes that comes with an add
/// or remove.
struct KeyIndexList {
  /// The list's time ("ts"), Unix seconds.
  std::int64_t timestamp = 0;
  /// The signed list as sent; none unless the content is non-empty bytes.
  std::optional<Bytes> signed_bytes;
  friend bool operator==(const KeyIndexList&, const KeyIndexList&) = default;
};

/// One <device jid key-index lid>.
struct DeviceEntry {
  Jid jid;
  std::optional<std::uint32_t> key_index;
  /// The same device under its LID; its device number equals the jid's.
  std::optional<Jid> lid;
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

/// A <device> left out of an operation: its position among the <device>
/// children and why.
struct SkippedDevice {
  std::size_t position = 0;
  std::string reason;
  friend bool operator==(const SkippedDevice&, const SkippedDevice&) = default;
};

/// The operation child of a devices notification.
struct DeviceNotificationOperation {
  DeviceNotificationType type = DeviceNotificationType::Update;
  /// Add and remove: the signed key-index list.
  std::optional<KeyIndexList> key_index_list;
  /// Add and remove: the devices read, in order (at least one).
  std::vector<DeviceEntry> devices;
  /// Add and remove: the <device> children that were left out.
  std::vector<SkippedDevice> skipped;
  /// Update: the "hash" attribute.
  std::string hash;
  friend bool operator==(const DeviceNotificationOperation&, const DeviceNotificationOperation&) = default;
};

/// A whole devices notification.
struct DeviceNotification {
  std::string id;  ///< empty when absent
  Jid from;
  std::optional<Jid> lid;
  std::int64_t timestamp = 0;  ///< "t", Unix seconds; 0 when absent or unreadable
  DeviceNotificationOperation operation;
  friend bool operator==(const DeviceNotification&, const DeviceNotification&) = default;
};

/// Reads a <device>: "jid" required ("device missing required 'jid'
/// attribute"), "key-index" optional (none when not a number; above
/// 4294967295 "device 'key-index' value N exceeds u32::MAX"), "lid" optional with
/// the jid's device number ("device id mismatch between jid (3) and lid
/// (4) attributes", the two device numbers).
[[nodiscard]] std::expected<DeviceEntry, DeviceNotificationError> parse_device_entry(const NodeRef& node);

/// Reads a <key-index-list ts>: the tag ("expected <key-index-list>, got
/// <tag>"), the required "ts" (unsigned decimal, "+" allowed; a malformed one
/// counts as missing; 2^63 and above refused) and the signed bytes: present
/// only for non-empty byte content, at most kMaxSignedKeyIndexBytes.
[[nodiscard]] std::expected<KeyIndexList, DeviceNotificationError> parse_key_index_list(const NodeRef& node);

/// Reads an operation child by its tag: update needs "hash" ("missing
/// required attribute hash"); add and remove
/// need a <key-index-list> (a remove one whose time is 0 is refused) and at
/// least one readable <device>.
[[nodiscard]] std::expected<DeviceNotificationOperation, DeviceNotificationError> parse_device_operation(
    const NodeRef& node);

/// Reads a whole <notification type="devices">.
[[nodiscard]] std::expected<DeviceNotification, DeviceNotificationError> parse_device_notification(
    const NodeRef& node);

}  // namespace ferrule::ferrobase::iq::devices

#endif  // FERRULE_FERROBASE_SRC_IQ_DEVICES_DEVICE_NOTIFICATION_H
