#include "ferrule/src/handlers/login/failure_stanza_handler.h"

#include <utility>

#include "ferrule/src/handlers/login/failure_handler.h"
#include "ferrule/src/client/client.h"

namespace ferrule::handlers::login {

ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> FailureHandler::handle(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) {
  const bool recognised = co_await handle_failure(std::move(client), std::move(node));
  co_return ferrule::handlers::router::HandlerOutcome{.recognised = recognised};
}

}  // namespace ferrule::handlers::login
