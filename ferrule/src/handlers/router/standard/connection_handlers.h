// connection_handlers.h - puts the connection lifecycle's stanza handlers
// into a client: <success>, <failure>, <stream:error>, <ib>, <iq> (pings,
// pairing), <chatstate>, <notification> (routed by type) and <message>
// (queued per chat), <receipt> (to Receipt events and the retry entry),
// and the offline resume's count of offline stanzas.
// <ack> needs no handler: stanza processing delivers it itself.
//
//   auto client = Client::create(options);
//   ORVO_TRY_VOID(install_connection_handlers(*client));   // before client->run()
#ifndef FERRULE_SRC_HANDLERS_ROUTER_STANDARD_CONNECTION_HANDLERS_H
#define FERRULE_SRC_HANDLERS_ROUTER_STANDARD_CONNECTION_HANDLERS_H

#include <expected>

#include "ferrule/src/handlers/router/stanza_router.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::router::standard {

/// Registers the success, failure, stream-error, ib, iq, chatstate, notification, message and receipt handlers in the
/// client's router and has every offline stanza counted by the offline
/// resume. Fails (registering nothing more) when one of the tags already
/// has a handler.
[[nodiscard]] std::expected<void, DuplicateHandler> install_connection_handlers(ferrule::client::Client& client);

}  // namespace ferrule::handlers::router::standard

#endif  // FERRULE_SRC_HANDLERS_ROUTER_STANDARD_CONNECTION_HANDLERS_H
