#include "ferrule/src/handlers/objects/chatstate_handler.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/stanza/chat_state_stanza.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::handlers::objects {

namespace stanza = ferrule::ferrobase::stanza;

ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> ChatstateHandler::handle(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) {
  auto read = stanza::ChatStateStanza::parse(node->as_ref());
  if (!read) {
    if (read.error().kind() != stanza::ChatStateError::Kind::SelfEcho) {
      ferrule::ferrobase::support::logger_for("ferrule::handlers::chatstate")
          ->debug("Ignoring chatstate: {}", read.error().message());
    }
    co_return ferrule::handlers::router::HandlerOutcome{.recognised = true};
  }
  if (const auto& bus = client->events()) {
    auto sender = read->participant ? *read->participant : read->from;
    bus->dispatch(ferrule::events::ChatState{.chat = std::move(read->from),
                                             .sender = std::move(sender),
                                             .state = static_cast<std::uint8_t>(read->state)});
  }
  co_return ferrule::handlers::router::HandlerOutcome{.recognised = true};
}

}  // namespace ferrule::handlers::objects
