// delivery_receipt.h - the delivery receipt that tells the server (and the
// sender) that a received message arrived, once it is durable.
//
//   if (auto bytes = receipts::build_delivery_receipt(*client, *info)) ... write *bytes ...
//
// Which receipt a message gets:
//   peer-category message                     -> type "peer_msg"
//   own message (another of the account's devices) to a one-to-one chat
//     with a recipient                        -> type "sender", "recipient" the peer
//   own message otherwise                     -> none
//   status update                             -> plain (no type), "class" "status"
//   any other message                         -> plain while the account announces
//                                                itself available, else "inactive"
//   channel message, empty id                 -> none
// Group, broadcast-list and status receipts go "to" the chat with the sender
// as "participant"; all others go to the sending device. Log target
// "Client/Receipt".
#ifndef FERRULE_SRC_RECEIPTS_DELIVERY_RECEIPT_H
#define FERRULE_SRC_RECEIPTS_DELIVERY_RECEIPT_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/src/message/message_info.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::receipts {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::SharedBytes;
using ferrule::message::MessageInfo;

/// The kinds of delivery receipt.
enum class DeliveryReceiptKind : std::uint8_t { Delivery, PeerMsg, Sender, Inactive };

/// "delivery", "peer_msg", "sender", "inactive".
[[nodiscard]] std::string_view delivery_receipt_kind_name(DeliveryReceiptKind kind) noexcept;
/// The receipt's "type" attribute; none for a plain delivery receipt.
[[nodiscard]] std::optional<std::string_view> delivery_receipt_type(DeliveryReceiptKind kind) noexcept;

/// Whether the message gets a delivery receipt at all: false for an empty
/// id, a channel message, and an own (not peer-category) message without
/// recipient or to a group, broadcast list, channel or the status broadcast.
[[nodiscard]] bool wants_delivery_receipt(const MessageInfo& info) noexcept;

/// The kind of the message's receipt (meaningful when it wants one).
[[nodiscard]] DeliveryReceiptKind delivery_receipt_kind(const MessageInfo& info, bool presence_available) noexcept;

/// Where the receipt goes: the chat for a group, broadcast-list or status
/// message, else the sending device.
[[nodiscard]] const Jid& delivery_receipt_to(const MessageInfo& info) noexcept;

/// The receipt node without its id: "to", then "type", "recipient",
/// "participant", "class" as each applies. Shared by single and aggregate
/// receipts.
[[nodiscard]] Node delivery_receipt_node(const MessageInfo& info, bool presence_available);

/// The whole receipt (with "id" last); none when the message gets none.
[[nodiscard]] std::optional<Node> delivery_receipt_stanza(const MessageInfo& info, bool presence_available);

/// The marshalled receipt of one message with the client's availability
/// flag, through the client's outgoing path (observers see it); none when
/// the message gets none or marshalling failed ("Failed to marshal delivery
/// receipt for message {}: {}", warn). Logs "Sending {} receipt for message
/// {} to {}" at debug.
[[nodiscard]] std::optional<SharedBytes> build_delivery_receipt(ferrule::client::Client& client,
                                                                const MessageInfo& info);

}  // namespace ferrule::receipts

#endif  // FERRULE_SRC_RECEIPTS_DELIVERY_RECEIPT_H
