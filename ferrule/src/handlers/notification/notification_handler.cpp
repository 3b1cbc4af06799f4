#include "ferrule/src/handlers/notification/notification_handler.h"

#include <utility>

#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/notification/notification_dispatch.h"

namespace ferrule::handlers::notification {

using ferrule::handlers::router::HandlerOutcome;

ferrule::ferrobase::support::Task<HandlerOutcome> NotificationHandler::handle(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) {
  auto dispatching = dispatch_notification(std::move(client), std::move(node));
  co_await std::move(dispatching);
  co_return HandlerOutcome{.recognised = true};
}

std::expected<void, ferrule::handlers::router::DuplicateHandler> install_notification_handler(
    ferrule::client::Client& client) {
  return client.stanza_router().add(std::make_shared<NotificationHandler>());
}

}  // namespace ferrule::handlers::notification
