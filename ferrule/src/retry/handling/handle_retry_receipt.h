// handle_retry_receipt.h - answering a retry receipt: a device that could
// not decrypt a message this client sent asks for it again.
//
//   auto state = install_retry_handling(client, services);   // once, while the client is assembled
//   // each <receipt type="retry"> then runs, in a task of its own:
//   auto handled = co_await handle_retry_receipt(client, state, receipt);
//
// In order: the <retry> child's id and count (a count above 4 is refused),
// the request and its validation, one answer per (chat, message, device)
// in flight, the device registry (an unknown device gets a device-list
// sync and no answer, key bundle or not), the admission policy, the key
// bundle, the group's sender-key mark, the kept message, group membership
// (a group device whose user is no participant gets nothing, and the own
// sender key of the group is discarded), the pairwise session's repair,
// the per-group resend rate limit, and the resend.
//
// Refusals and ignored retries are logged at debug level, repairs and
// resends at info, survived failures at warn (target ferrule::retry);
// people and devices only in redacted form.
#ifndef FERRULE_SRC_RETRY_HANDLING_HANDLE_RETRY_RECEIPT_H
#define FERRULE_SRC_RETRY_HANDLING_HANDLE_RETRY_RECEIPT_H

#include <expected>
#include <memory>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/src/receipts/retry_receipt_entry.h"
#include "ferrule/src/retry/handling/retry_services.h"

namespace ferrule::retry::handling {

using ferrule::ferrobase::binary::Node;

/// Answers one retry receipt. Errors: a receipt without <retry> ("<retry>
/// child missing from receipt"), without its id ("<retry> missing 'id'
/// attribute"), without a sender, and a failed resend. Every other outcome
/// is logged and succeeds.
[[nodiscard]] Task<std::expected<void, std::string>> handle_retry_receipt(ClientPtr client,
                                                                        std::shared_ptr<RetryState> state,
                                                                        std::shared_ptr<const Node> receipt);

/// The handler of the client's retry-receipt entry over `state`.
[[nodiscard]] ferrule::receipts::RetryReceiptHandler retry_receipt_handler(std::shared_ptr<RetryState> state);

/// Makes the client's retry state from `services` and plugs its handler
/// into the client's retry-receipt entry; the state (tests read it).
std::shared_ptr<RetryState> install_retry_handling(const ClientPtr& client, RetryServices services);

}  // namespace ferrule::retry::handling

#endif  // FERRULE_SRC_RETRY_HANDLING_HANDLE_RETRY_RECEIPT_H
