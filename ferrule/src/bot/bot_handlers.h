// bot_handlers.h - the event handlers a bot's application hands in, put on
// the built client's event bus: ordered handlers (never run concurrently
// with each other, each event reaching them in list order) and plain
// handlers (called by the bus directly).
//
//   subscribe_bot_handlers(client, {.ordered = {a, b}, .ordered_capacity = 256, .plain = {c}});
#ifndef FERRULE_SRC_BOT_BOT_HANDLERS_H
#define FERRULE_SRC_BOT_BOT_HANDLERS_H

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "ferrule/src/events/client_event_handler.h"
#include "ferrule/src/events/interest_mask.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::bot {

struct BotEventHandlers {
  /// Called one after the other, in this order, each with the events its
  /// own interest selects.
  std::vector<std::shared_ptr<ferrule::events::ClientEventHandler>> ordered;
  /// With a capacity the ordered handlers run on one delivery task behind
  /// a bounded channel of that room (1 or less: one slot; a full channel
  /// holds the sender back, nothing is dropped); without one a single
  /// forwarder calls them on the dispatching task.
  std::optional<std::size_t> ordered_capacity;
  /// Each subscribed with the interest it reports.
  std::vector<std::shared_ptr<ferrule::events::ClientEventHandler>> plain;
};

/// The OR of the handlers' interests.
[[nodiscard]] ferrule::events::InterestMask union_interest(
    const std::vector<std::shared_ptr<ferrule::events::ClientEventHandler>>& handlers);

/// Subscribes `handlers` on the client's event bus (nothing without a
/// bus): with ordered handlers, one subscriber whose interest is the union
/// of theirs; then every plain handler. No ordered handlers: no forwarder
/// and no delivery task.
void subscribe_bot_handlers(const std::shared_ptr<ferrule::client::Client>& client, const BotEventHandlers& handlers);

}  // namespace ferrule::bot

#endif  // FERRULE_SRC_BOT_BOT_HANDLERS_H
