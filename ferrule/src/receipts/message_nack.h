// message_nack.h - rejecting a received message towards the server: an
// <ack class="message"> with a numeric error code, so that the server stops
// delivering it again.
//
//   receipts::spawn_nack(client, info, MessageFailureReason(MessageFailureReason::Kind::ParsingError));
//   receipts::spawn_nack(client, info, MessageFailureReason(Kind::InvalidProtobuf), /*failure_reason=*/5);
//
// spawn_nack returns at once; the nack is built and sent by a task of its
// own on the client's runtime, which the chat's processing never waits for.
// A nack is never retried. Log target "Client/Receipt".
#ifndef FERRULE_SRC_RECEIPTS_MESSAGE_NACK_H
#define FERRULE_SRC_RECEIPTS_MESSAGE_NACK_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/message/message_failure_reason.h"
#include "ferrule/src/message/message_info.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::receipts {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::message::MessageFailureReason;
using ferrule::message::MessageInfo;

/// The nack of `info`'s message: tag "ack"; "class" "message", "id", "from"
/// `own_pn`, "to" the chat, "error" the reason's code; "participant" the
/// sender for a group or status message; "type" the message's stanza type
/// when it has one. One <meta failure_reason="..."> child only for
/// InvalidProtobuf with a failure reason. Fails (with the reason's text)
/// only for an empty message id.
[[nodiscard]] std::expected<Node, std::string> build_message_nack(const MessageInfo& info, const Jid& own_pn,
                                                                  MessageFailureReason reason,
                                                                  std::optional<std::int32_t> failure_reason);

/// The nack task: nothing for an empty id; nothing but a debug line
/// ("[msg:{}] Skipping nack ({}): own PN not yet set") before the device
/// has a phone-number JID; otherwise builds, logs "Sending nack (reason={},
/// code={}) for message {} from {}" at debug and sends it. NotConnected is
/// dropped without a line; other send failures warn "Failed to send nack for
/// message {}: {}".
[[nodiscard]] ferrule::ferrobase::support::Task<void> send_message_nack(
    std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<const MessageInfo> info,
    MessageFailureReason reason, std::optional<std::int32_t> failure_reason);

/// Starts send_message_nack on the client's runtime and returns at once.
void spawn_nack(const std::shared_ptr<ferrule::client::Client>& client, std::shared_ptr<const MessageInfo> info,
                MessageFailureReason reason, std::optional<std::int32_t> failure_reason = std::nullopt);

}  // namespace ferrule::receipts

#endif  // FERRULE_SRC_RECEIPTS_MESSAGE_NACK_H
