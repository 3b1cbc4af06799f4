// send_message.h - the one end-to-end encrypted send of the protocol
// client: checks, one route, the durable Signal state, the acknowledgement
// waiter, the write, the bookkeeping.
//
//   SendMessageRequest request{.client = client, .to = chat, .message = message};
//   ORVO_CO_TRY(delivery, co_await send_message(std::move(request)));
//
// Order of a send:
//   1. time (the request's, else the client clock's Unix seconds);
//   2. the connection generation;
//   3. checks, before any route, lock or store access: reserved extra
//      children, an empty id, channels (InvalidRequest), a status
//      reaction's author; a revoke of an own group message drops the
//      revoked message's waiter and starts its repair watch;
//   4. the message id (given or generated);
//   5. one route (group server: group; `peer`: peer; else direct);
//   6. the Signal state made durable (nothing is written before);
//   7. a group send prepared on an older connection fails
//      (kConnectionChanged) without a write;
//   8. the acknowledgement waiter (unless a retransmission or no phash);
//   9. `to` (status reactions) and `type` (named stanza type);
//  10. the write; a failed write removes the waiter;
//  11. the message secret, the route's bookkeeping, the group lock's
//      release, the detached trusted-contact token issuance.
// Log target "ferrule::send".
#ifndef FERRULE_SRC_SEND_ENTRY_SEND_MESSAGE_H
#define FERRULE_SRC_SEND_ENTRY_SEND_MESSAGE_H

#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/send/stanza/prepared_send.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::send {

inline constexpr std::string_view kSendLogTarget = "ferrule::send";
inline constexpr const char* kConnectionChanged = "connection changed while preparing group message";
inline constexpr const char* kEmptyMessageId = "message ID must not be empty";
inline constexpr const char* kNewsletterRefused =
    "newsletter JIDs are not valid on the E2E send path; use newsletter().edit_message/revoke_message (pin is "
    "unsupported on channels)";

/// The status broadcast address (user "status" on the broadcast server).
[[nodiscard]] Jid status_broadcast_jid();
/// Whether `jid` is the status broadcast address.
[[nodiscard]] bool is_status_broadcast(const Jid& jid) noexcept;

/// The send; see the file comment. On success the direct route's delivery
/// summary (none for group, peer and status sends). Errors carry a
/// SendError (the checks), a ClientError (the write) or the route's error
/// in their chain. Writes at most one stanza.
[[nodiscard]] ferrule::ferrobase::support::Task<SendResult<std::optional<DeliverySummary>>> send_message(
    SendMessageRequest request);

}  // namespace ferrule::send

#endif  // FERRULE_SRC_SEND_ENTRY_SEND_MESSAGE_H
