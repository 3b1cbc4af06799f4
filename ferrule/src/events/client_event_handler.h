// client_event_handler.h - the interface of a subscriber of the event bus.
#ifndef FERRULE_SRC_EVENTS_CLIENT_EVENT_HANDLER_H
#define FERRULE_SRC_EVENTS_CLIENT_EVENT_HANDLER_H

#include <memory>

#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/interest_mask.h"

namespace ferrule::events {

/// The event shared by every handler of one dispatch.
using SharedClientEvent = std::shared_ptr<const ClientEvent>;

/// A subscriber of the EventBus.
class ClientEventHandler {
 public:
  virtual ~ClientEventHandler() = default;

  /// Receives one event whose kind bit is in the handler's mask. Runs
  /// synchronously on the dispatching task or thread, possibly on several
  /// threads at once; must return quickly and never block. The handler may
  /// keep the shared event as long as it likes.
  virtual void handle_event(SharedClientEvent event) = 0;

  /// The kinds this handler wants; read once, when it is subscribed by the
  /// client construction.
  [[nodiscard]] virtual InterestMask interest() const = 0;
};

}  // namespace ferrule::events

#endif  // FERRULE_SRC_EVENTS_CLIENT_EVENT_HANDLER_H
