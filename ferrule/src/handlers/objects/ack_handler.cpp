#include "ferrule/src/handlers/objects/ack_handler.h"

#include <utility>

#include "ferrule/src/client/client.h"

namespace ferrule::handlers::objects {

ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> AckHandler::handle(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) {
  static_cast<void>(client->deliver_ack(std::move(node)));
  co_return ferrule::handlers::router::HandlerOutcome{.recognised = true};
}

}  // namespace ferrule::handlers::objects
