// device_notification.cpp - reading a devices notification.
#include "ferrule/ferrobase/src/iq/devices/device_notification.h"

#include <limits>
#include <utility>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::devices {
namespace {

using binary::AttrParser;

std::unexpected<DeviceNotificationError> fail(std::string text) {
  return std::unexpected(DeviceNotificationError(std::move(text)));
}

std::unexpected<DeviceNotificationError> child_not_found(std::string_view tag) {
  return fail("<" + std::string(tag) + "> child not found");
}

/// The first child tagged `tag` of the notification, in document order.
const NodeRef* first_child(const NodeRef& node, std::string_view tag) { return node.child_by_tag(tag); }

/// The operation child by priority: remove, then add, then update.
const NodeRef* operation_child(const NodeRef& node) {
  for (const std::string_view tag : {"remove", "add", "update"}) {
    if (const auto* child = first_child(node, tag)) return child;
  }
  return nullptr;
}

/// Reads the <device> children of an add or remove: each one that parses,
/// up to the bound; the others are recorded as skipped.
void read_devices(const NodeRef& operation, DeviceNotificationOperation& out) {
  const auto* children = operation.children();
  if (children == nullptr) return;
  std::size_t position = 0;
  for (const auto& child : *children) {
    if (child.tag.view() != "device") continue;
    const auto at = position++;
    if (out.devices.size() >= kMaxDevicesPerNotification) {
      out.skipped.push_back({at, "more than " + std::to_string(kMaxDevicesPerNotification) + " devices"});
      continue;
    }
    auto entry = parse_device_entry(child);
    if (!entry) {
      out.skipped.push_back({at, entry.error().message()});
      continue;
    }
    out.devices.push_back(std::move(*entry));
  }
}

}  // namespace

std::string_view to_text(DeviceNotificationType type) noexcept {
  switch (type) {
    case DeviceNotificationType::Add: return "add";
    case DeviceNotificationType::Remove: return "remove";
    case DeviceNotificationType::Update: return "update";
  }
  return "update";
}

std::expected<DeviceNotificationType, DeviceNotificationError> device_notification_type_from_str(
    std::string_view text) {
  if (text == "add") return DeviceNotificationType::Add;
  if (text == "remove") return DeviceNotificationType::Remove;
  if (text == "update") return DeviceNotificationType::Update;
  return fail("unknown DeviceNotificationType: " + std::string(text));
}

std::expected<DeviceEntry, DeviceNotificationError> parse_device_entry(const NodeRef& node) {
  AttrParser attrs(node);
  auto jid = attrs.optional_jid("jid");
  if (!jid) return fail("device missing required 'jid' attribute");
  DeviceEntry entry;
  entry.jid = std::move(*jid);
  // An unreadable key index is left absent; a number past 32 bits is refused.
  if (const auto key_index = attrs.optional_u64("key-index")) {
    if (*key_index > std::numeric_limits<std::uint32_t>::max()) {
      return fail("device 'key-index' value " + std::to_string(*key_index) + " exceeds u32::MAX");
    }
    entry.key_index = static_cast<std::uint32_t>(*key_index);
  }
  if (auto lid = attrs.optional_jid("lid")) {
    if (lid->device != entry.jid.device) {
      // The device numbers alone: the reason may reach a log line, which
      // must not name the people behind the JIDs.
      return fail("device id mismatch between jid (" + std::to_string(entry.jid.device) + ") and lid (" +
                  std::to_string(lid->device) + ") attributes");
    }
    entry.lid = std::move(*lid);
  }
  return entry;
}

std::expected<KeyIndexList, DeviceNotificationError> parse_key_index_list(const NodeRef& node) {
  if (node.tag.view() != "key-index-list") return fail("expected <key-index-list>, got <" + node.tag.str() + ">");
  // A malformed "ts" counts as absent; the reader's collected problems are
  // not wanted here.
  AttrParser attrs(node);
  const auto ts = attrs.optional_u64("ts");
  if (!ts) return fail("key-index-list missing required 'ts' attribute");
  if (*ts > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail("key-index-list 'ts' value " + std::to_string(*ts) + " exceeds i64::MAX");
  }
  KeyIndexList list;
  list.timestamp = static_cast<std::int64_t>(*ts);
  // Only non-empty byte content is a signed list; text, children, no
  // content and empty bytes all leave it absent.
  const auto* bytes = node.bytes();
  if (bytes == nullptr || bytes->empty()) return list;
  // The list is copied and later decoded; a bound keeps a hostile
  // notification from making it arbitrarily large.
  if (bytes->size() > kMaxSignedKeyIndexBytes) {
    return fail("key-index-list holds more than " + std::to_string(kMaxSignedKeyIndexBytes) + " bytes");
  }
  list.signed_bytes = Bytes(bytes->begin(), bytes->end());
  return list;
}

std::expected<DeviceNotificationOperation, DeviceNotificationError> parse_device_operation(const NodeRef& node) {
  const auto type = device_notification_type_from_str(node.tag.view());
  if (!type) return fail("unknown device operation: " + node.tag.str());
  DeviceNotificationOperation operation;
  operation.type = *type;
  if (*type == DeviceNotificationType::Update) {
    const auto hash = node.attr_text("hash");
    if (!hash) return fail("missing required attribute hash");
    operation.hash = hash->str();
    return operation;
  }
  const auto* key_index_node = node.child_by_tag("key-index-list");
  if (key_index_node == nullptr) return child_not_found("key-index-list");
  ORVO_TRY(key_index_list, parse_key_index_list(*key_index_node));
  if (*type == DeviceNotificationType::Remove && key_index_list.timestamp == 0) {
    return fail("timestamp is required to handle device remove notification");
  }
  operation.key_index_list = std::move(key_index_list);
  if (node.child_by_tag("device") == nullptr) return child_not_found("device");
  read_devices(node, operation);
  if (operation.devices.empty()) {
    return fail("no readable <device> in " + std::string(to_text(*type)) + " operation: " +
                operation.skipped.front().reason);
  }
  return operation;
}

std::expected<DeviceNotification, DeviceNotificationError> parse_device_notification(const NodeRef& node) {
  if (node.tag.view() != "notification") return fail("expected <notification>, got <" + node.tag.str() + ">");
  const auto type = node.attr_text("type");
  if (!type || type->view() != "devices") return fail("expected type='devices'");
  AttrParser attrs(node);
  auto from = attrs.optional_jid("from");
  if (!from) return fail("notification missing required 'from' attribute");
  DeviceNotification notification;
  notification.from = std::move(*from);
  notification.lid = attrs.optional_jid("lid");
  if (const auto* id = node.attr("id")) notification.id = id->to_cow_str().str();
  if (const auto t = attrs.optional_u64("t")) {
    if (*t > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("notification timestamp " + std::to_string(*t) + " exceeds i64::MAX");
    }
    notification.timestamp = static_cast<std::int64_t>(*t);
  }
  const auto* operation = operation_child(node);
  if (operation == nullptr) return fail("device notification missing required operation (add/remove/update)");
  ORVO_TRY(read, parse_device_operation(*operation));
  notification.operation = std::move(read);
  return notification;
}

}  // namespace ferrule::ferrobase::iq::devices
