// stanza_nack.h - rejecting a received stanza that the client cannot or
// will not process (an unknown top-level stanza, a message stanza that
// cannot be classified): an <ack> carrying an error code, built from the
// stanza itself.
//
//   receipts::send_nack(client, *stanza, MessageFailureReason(Kind::UnrecognizedStanza));
//
// send_nack returns at once: the nack is sent by a task of its own. A nack
// that cannot be built warns "Failed to build stanza nack: {}" and nothing is
// sent; a send failure other than NotConnected warns "Failed to send stanza
// nack: {}". Log target "Client/Receipt".
#ifndef FERRULE_SRC_RECEIPTS_STANZA_NACK_H
#define FERRULE_SRC_RECEIPTS_STANZA_NACK_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/message/message_failure_reason.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::receipts {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::message::MessageFailureReason;

/// The nack of `stanza`: "class" its tag, "id", "from" `own_pn`, "to" its
/// "from", "error" the code, then its "participant" and "type" when it has
/// them; a <meta failure_reason> child only for InvalidProtobuf with a
/// failure reason. Errors: "the local device identity is unavailable" (no
/// own JID), "the stanza class does not support this response" (a tag other
/// than message, notification or receipt, unless the reason is
/// UnrecognizedStanza), "stanza is missing required 'id' attribute" / "...
/// 'from' attribute".
[[nodiscard]] std::expected<Node, std::string> build_stanza_nack(const Node& stanza,
                                                                 const std::optional<Jid>& own_pn,
                                                                 MessageFailureReason reason,
                                                                 std::optional<std::int32_t> failure_reason);

/// Builds the nack of `stanza` with the client's own phone-number JID and
/// starts run_stanza_nack with it; returns at once.
void send_nack(const std::shared_ptr<ferrule::client::Client>& client, const Node& stanza,
               MessageFailureReason reason, std::optional<std::int32_t> failure_reason = std::nullopt);

/// The task that sends a prebuilt nack.
[[nodiscard]] ferrule::ferrobase::support::Task<void> run_stanza_nack(std::shared_ptr<ferrule::client::Client> client,
                                                                      Node nack);

}  // namespace ferrule::receipts

#endif  // FERRULE_SRC_RECEIPTS_STANZA_NACK_H
