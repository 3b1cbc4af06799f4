// iq_stanza_handler.h - the handler of the top-level tag "iq": requests
// from the service and answers whose waiter is already gone (answers to the
// client's own requests reach their waiters before routing).
//
//   ORVO_TRY_VOID(install_iq_handler(*client));   // before client->run()
//
// Tried in order: a ping is answered with an empty result ("Received ping,
// sending pong.", debug, ferrule::client::node_io); <pair-device> and
// <pair-success> from the user server go to pairing (handle_pair_device,
// handle_pair_success; the first of the two among the children decides);
// anything else is logged under ferrule::handlers::iq, a late result at
// debug, every other IQ at warn, in redacted form. Failed sends are only
// logged. The router acknowledges afterwards, as for every handler that
// does not take the acknowledgement over.
#ifndef FERRULE_SRC_HANDLERS_IQ_IQ_STANZA_HANDLER_H
#define FERRULE_SRC_HANDLERS_IQ_IQ_STANZA_HANDLER_H

#include <expected>
#include <memory>
#include <string_view>

#include "ferrule/src/handlers/router/stanza_handler.h"
#include "ferrule/src/handlers/router/stanza_router.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::iq {

using ferrule::handlers::router::HandlerOutcome;
using ferrule::handlers::router::Node;
using ferrule::handlers::router::NodePtr;

/// Whether `iq` is a ping: its "type" is "get" or absent, and it holds a
/// <ping> child or has xmlns "urn:xmpp:ping".
[[nodiscard]] bool is_ping(const Node& iq);

class IqHandler final : public ferrule::handlers::router::StanzaHandler {
 public:
  [[nodiscard]] std::string_view tag() const override { return "iq"; }
  /// Every <iq> is taken (answered or logged here).
  [[nodiscard]] ferrule::ferrobase::support::Task<HandlerOutcome> handle(std::shared_ptr<ferrule::client::Client> client,
                                                                         NodePtr node) override;
};

/// Registers the IQ handler in the client's router and gives the client
/// the pairing slots it does not have yet. Fails (nothing registered) when
/// "iq" already has a handler.
[[nodiscard]] std::expected<void, ferrule::handlers::router::DuplicateHandler> install_iq_handler(
    ferrule::client::Client& client);

}  // namespace ferrule::handlers::iq

#endif  // FERRULE_SRC_HANDLERS_IQ_IQ_STANZA_HANDLER_H
