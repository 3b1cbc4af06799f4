#include "ferrule/src/handlers/stream_error/stream_error_stanza_handler.h"

#include <utility>

#include "ferrule/src/handlers/stream_error/stream_error_handler.h"
#include "ferrule/src/client/client.h"

namespace ferrule::handlers::stream_error {

ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> StreamErrorHandler::handle(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) {
  const bool recognised = co_await handle_stream_error(std::move(client), std::move(node));
  co_return ferrule::handlers::router::HandlerOutcome{.recognised = recognised};
}

}  // namespace ferrule::handlers::stream_error
