// receipt_sender.h - the long-lived task that writes queued delivery
// receipts in bursts of up to four.
//
//   runtime->spawn(run_delivery_receipt_sender(client, queue), "delivery receipts");
//
// The task waits only for the first receipt of a burst; it adds more only
// when they are already queued, so a single receipt is never held back to
// fill a burst. Between bursts it holds the client only weakly: once the
// client is gone, the next receipt is dropped and the task ends; once the
// queue is closed and empty it ends too. Failed receipts are not retried
// (the server delivers their messages again). Log target "Client/Receipt".
#ifndef FERRULE_SRC_MESSAGE_DISPATCH_RECEIPT_SENDER_H
#define FERRULE_SRC_MESSAGE_DISPATCH_RECEIPT_SENDER_H

#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/socket/send_error.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/request/client_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::message::dispatch {

class DeliveryReceiptQueue;

/// The outcome of one stanza of a burst.
using StanzaSendResult = std::expected<void, ferrule::ferrobase::socket::EncryptSendError>;

/// Writes `stanzas` (marshalled) in order through the client's connection
/// and appends one result per stanza written to `results`. Fails as a whole
/// (NotConnected without a connection, or the first failure that is not an
/// encrypted-send error); the stanzas after such a failure are not written.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ferrule::request::ClientError>> send_burst(
    ferrule::client::Client& client, std::span<const ferrule::ferrobase::binary::SharedBytes> stanzas,
    std::vector<StanzaSendResult>& results);

/// The sender task's body. Logs "Failed to send delivery receipt burst: {}"
/// (a failed burst other than NotConnected) and "Failed to send delivery
/// receipt: {}" (a stanza that failed to encrypt or frame), both at warn.
[[nodiscard]] ferrule::ferrobase::support::Task<void> run_delivery_receipt_sender(
    std::weak_ptr<ferrule::client::Client> client, std::shared_ptr<DeliveryReceiptQueue> queue);

}  // namespace ferrule::message::dispatch

#endif  // FERRULE_SRC_MESSAGE_DISPATCH_RECEIPT_SENDER_H
