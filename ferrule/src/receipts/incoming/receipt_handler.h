// receipt_handler.h - the <receipt> handler: every incoming receipt becomes
// Receipt events on the client's event bus, and a retry receipt goes to the
// client's retry-receipt entry (receipts/retry_receipt_entry.h), whose
// handler re-encrypts and resends the message it names.
//
//   ORVO_TRY_VOID(install_receipt_handler(*client));   // with the connection handlers
//
// The handler never sends a stanza itself and reads no store; the router
// acknowledges the receipt after it.
#ifndef FERRULE_SRC_RECEIPTS_INCOMING_RECEIPT_HANDLER_H
#define FERRULE_SRC_RECEIPTS_INCOMING_RECEIPT_HANDLER_H

#include <expected>
#include <memory>
#include <string_view>

#include "ferrule/src/handlers/router/stanza_handler.h"
#include "ferrule/src/handlers/router/stanza_router.h"

namespace ferrule::receipts::incoming {

/// Reads one received <receipt> (read_incoming_receipt) and publishes its
/// receipts; a retry receipt is submitted to RetryReceiptEntry::of(client)
/// instead, which waits for one of its bounded slots (so a flood of retry
/// receipts slows the reader down rather than piling up tasks).
[[nodiscard]] ferrule::ferrobase::support::Task<void> handle_receipt(std::shared_ptr<ferrule::client::Client> client,
                                                                     ferrule::handlers::router::NodePtr stanza);

/// Stateless; the router acknowledges afterwards.
class ReceiptHandler final : public ferrule::handlers::router::StanzaHandler {
 public:
  [[nodiscard]] std::string_view tag() const override { return "receipt"; }
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> handle(
      std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) override;
};

/// Registers a ReceiptHandler in the client's router.
[[nodiscard]] std::expected<void, ferrule::handlers::router::DuplicateHandler> install_receipt_handler(
    ferrule::client::Client& client);

}  // namespace ferrule::receipts::incoming

#endif  // FERRULE_SRC_RECEIPTS_INCOMING_RECEIPT_HANDLER_H
