// notification_handler.h - the <notification> handler: every notification
// goes to the dispatcher, which routes it by its "type" and finishes when
// the type's handler has finished.
//
//   ORVO_TRY_VOID(install_notification_handler(*client));   // before client->run()
//
// The handler answers every notification as handled, whatever the
// dispatcher made of it; the router acknowledges it afterwards.
#ifndef FERRULE_SRC_HANDLERS_NOTIFICATION_NOTIFICATION_HANDLER_H
#define FERRULE_SRC_HANDLERS_NOTIFICATION_NOTIFICATION_HANDLER_H

#include <expected>
#include <memory>
#include <string_view>

#include "ferrule/src/handlers/router/stanza_handler.h"
#include "ferrule/src/handlers/router/stanza_router.h"

namespace ferrule::handlers::notification {

/// Stateless; one dispatch per stanza.
class NotificationHandler final : public ferrule::handlers::router::StanzaHandler {
 public:
  [[nodiscard]] std::string_view tag() const override { return "notification"; }
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> handle(
      std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) override;
};

/// Registers the handler in the client's router; fails when the tag
/// already has one.
[[nodiscard]] std::expected<void, ferrule::handlers::router::DuplicateHandler> install_notification_handler(
    ferrule::client::Client& client);

}  // namespace ferrule::handlers::notification

#endif  // FERRULE_SRC_HANDLERS_NOTIFICATION_NOTIFICATION_HANDLER_H
