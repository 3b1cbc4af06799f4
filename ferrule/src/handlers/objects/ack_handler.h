// ack_handler.h - the <ack> handler: the server's acknowledgement of a sent
// stanza goes to the waiter registered under its id (Client::deliver_ack:
// the participant-hash check of a sent message, a request waiting for its
// ack, the AckReceived event).
//
//   ORVO_TRY_VOID(router.add(std::make_shared<AckHandler>()));
#ifndef FERRULE_SRC_HANDLERS_OBJECTS_ACK_HANDLER_H
#define FERRULE_SRC_HANDLERS_OBJECTS_ACK_HANDLER_H

#include <memory>
#include <string_view>

#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::objects {

/// Stateless: every stanza gets an operation of its own.
class AckHandler final : public ferrule::handlers::router::StanzaHandler {
 public:
  [[nodiscard]] std::string_view tag() const override { return "ack"; }
  /// The operation delivers the ack (Client::deliver_ack); it is recognised
  /// whether or not a waiter took it.
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> handle(
      std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) override;
};

}  // namespace ferrule::handlers::objects

#endif  // FERRULE_SRC_HANDLERS_OBJECTS_ACK_HANDLER_H
