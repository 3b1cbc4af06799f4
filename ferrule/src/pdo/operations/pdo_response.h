// pdo_response.h - the primary phone's answers to the peer data operations
// of this client: a message it could not decrypt sent back (placeholder
// resend), and an app-state collection sent back (snapshot recovery).
//
//   co_await handle_response(client, response, info);   // the receive pipeline, for an own message
//
// A returned message is paired with its pending request (its stored
// MessageInfo is used) or gets an info rebuilt from the phone's record,
// and is published like a received message through the installed
// publication (durable first, then the event; a message already handled
// is not published twice). A returned collection must answer an
// outstanding ask and stay within the wire limits; its decoding runs in a
// detached recovery task. Only answers from the primary (device 0) count.
// Every problem is logged (target "ferrule::pdo") and the next result is
// handled.
#ifndef FERRULE_SRC_PDO_OPERATIONS_PDO_RESPONSE_H
#define FERRULE_SRC_PDO_OPERATIONS_PDO_RESPONSE_H

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/pdo/pdo_services.h"

namespace ferrule::ferroschema {
class PeerDataOperationRequestResponseMessage;
class WebMessageInfo;
}  // namespace ferrule::ferroschema

namespace ferrule::pdo::operations {

using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

/// The largest snapshot answer accepted on the wire, plain and compressed.
inline constexpr std::size_t kMaxPlainSnapshot = 67'108'864;
inline constexpr std::size_t kMaxCompressedSnapshot = 67'176'036;

/// A MessageInfo rebuilt from the phone's record of a message: chat from
/// the key's remote JID; sender the participant, else (own message) the own
/// phone-number JID, else the chat; id, push name, time (now when absent).
/// Errors: "WebMessageInfo missing key", "MessageKey missing remoteJid", a
/// JID that does not parse.
[[nodiscard]] std::expected<ferrule::message::MessageInfo, GeneralError> rebuild_message_info(
    const ferrule::ferroschema::WebMessageInfo& record, const std::optional<ferrule::ferrobase::binary::Jid>& own_pn,
    std::chrono::system_clock::time_point now);

/// Handles one answer (see the file comment). `info` is the record of the
/// message that carried it. Never fails.
[[nodiscard]] Task<void> handle_response(
    ferrule::pdo::ClientPtr client,
    std::shared_ptr<const ferrule::ferroschema::PeerDataOperationRequestResponseMessage> response,
    ferrule::pdo::InfoPtr info);

}  // namespace ferrule::pdo::operations

#endif  // FERRULE_SRC_PDO_OPERATIONS_PDO_RESPONSE_H
