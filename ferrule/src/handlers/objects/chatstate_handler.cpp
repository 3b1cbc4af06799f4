#include "ferrule/src/handlers/objects/chatstate_handler.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/stanza/chat_state_stanza.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/redacted_ids.h"
#include "ferrule/src/send/chatstate/chat_state_listeners.h"
#include "ferrule/src/send/chatstate/chat_state_sender.h"

namespace ferrule::handlers::objects {

namespace stanza = ferrule::ferrobase::stanza;

namespace {

/// Calls one listener once; run as a task of its own.
ferrule::ferrobase::support::Task<void> call_chat_state_listener(
    std::shared_ptr<ferrule::send::chatstate::ChatStateListener> listener,
    ferrule::send::chatstate::ChatStateUpdate update) {
  listener->on_chat_state(update);
  co_return;
}

}  // namespace

ferrule::ferrobase::support::Task<ferrule::handlers::router::HandlerOutcome> ChatstateHandler::handle(
    std::shared_ptr<ferrule::client::Client> client, ferrule::handlers::router::NodePtr node) {
  const auto log = ferrule::ferrobase::support::logger_for("ChatstateHandler");
  auto read = stanza::ChatStateStanza::parse(node->as_ref());
  if (!read) {
    if (read.error().kind() == stanza::ChatStateError::Kind::SelfEcho) {
      log->debug("Ignoring self-echo chatstate");
    } else {
      log->warn("Failed to parse chatstate stanza: {}", read.error().message());
    }
    co_return ferrule::handlers::router::HandlerOutcome{.recognised = true};
  }
  if (log->should_log(spdlog::level::debug)) {
    log->debug("Received chatstate: {} from {}", ferrule::send::chatstate::chat_state_name(read->state),
               ferrule::handlers::redacted_jid(read->from));
  }
  if (const auto& bus = client->events()) {
    auto sender = read->participant ? *read->participant : read->from;
    bus->dispatch(ferrule::events::ChatState{.chat = read->from,
                                             .sender = std::move(sender),
                                             .state = static_cast<std::uint8_t>(read->state)});
  }
  if (const auto listeners = client->chat_state_listeners()) {
    for (auto& listener : listeners->snapshot()) {
      client->runtime()->spawn(
          call_chat_state_listener(std::move(listener), ferrule::send::chatstate::ChatStateUpdate{
                                                            .chat = read->from,
                                                            .participant = read->participant,
                                                            .state = read->state}),
          "chat-state listener");
    }
  }
  co_return ferrule::handlers::router::HandlerOutcome{.recognised = true};
}

}  // namespace ferrule::handlers::objects
