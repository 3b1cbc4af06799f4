// stanza_handler.h - the handler of one top-level stanza tag.
//
//   class IbHandler final : public StanzaHandler {
//     std::string_view tag() const override { return "ib"; }
//     Task<HandlerOutcome> handle(std::shared_ptr<Client> client, NodePtr node) override;
//   };
//
// Who acknowledges a stanza: the stanza processing sends the transport
// <ack> after the handler has run, unless the handler took the
// acknowledgement over. Only a handler whose ack_policy() is
// HandlerMayTakeAck may do so (the message handler, which acknowledges a
// message once it is stored); a claim by any other handler is ignored, so a
// handler can never leave a stanza unacknowledged by mistake.
#ifndef FERRULE_SRC_HANDLERS_ROUTER_STANZA_HANDLER_H
#define FERRULE_SRC_HANDLERS_ROUTER_STANZA_HANDLER_H

#include <cstdint>
#include <memory>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::router {

using ferrule::ferrobase::binary::Node;
/// A received stanza, shared by the processing run, waiters and tasks.
using NodePtr = std::shared_ptr<const Node>;

/// Whether a handler may answer a stanza's transport acknowledgement itself.
enum class AckPolicy : std::uint8_t {
  /// The stanza processing acknowledges after the handler (the default).
  RouterAcks,
  /// The handler may take the acknowledgement over (HandlerOutcome::ack_taken).
  HandlerMayTakeAck,
};

/// What a handler did with a stanza.
struct HandlerOutcome {
  /// The handler recognised the stanza; false makes it an unknown stanza.
  bool recognised = true;
  /// The handler has sent (or deliberately withheld) the transport ack.
  /// Honoured only for handlers with AckPolicy::HandlerMayTakeAck.
  bool ack_taken = false;
};

/// The handler of one top-level tag; stateless, shared by the router.
class StanzaHandler {
 public:
  virtual ~StanzaHandler() = default;

  /// The top-level tag this handler takes, compared byte for byte.
  [[nodiscard]] virtual std::string_view tag() const = 0;
  /// Whether the handler may take over the acknowledgement.
  [[nodiscard]] virtual AckPolicy ack_policy() const { return AckPolicy::RouterAcks; }
  /// Processes one stanza on the client's runtime. Failures stay inside
  /// the handler (logged there); the outcome only says what happened.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<HandlerOutcome> handle(
      std::shared_ptr<ferrule::client::Client> client, NodePtr node) = 0;
};

}  // namespace ferrule::handlers::router

#endif  // FERRULE_SRC_HANDLERS_ROUTER_STANZA_HANDLER_H
