// bot_handlers.cpp - the ordered and plain event handlers of a bot.
#include "ferrule/src/bot/bot_handlers.h"

#include <algorithm>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/src/client/client.h"
#include "ferrule/src/events/callbacks/event_callback_layer.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::bot {

namespace {

using ferrule::events::ClientEventHandler;
using ferrule::events::InterestMask;
using ferrule::events::SharedClientEvent;

/// Hands each event to the ordered handlers that want it, in list order,
/// on the dispatching task.
class BotOrderedForwarder final : public ClientEventHandler {
 public:
  BotOrderedForwarder(std::vector<std::shared_ptr<ClientEventHandler>> handlers, InterestMask mask)
      : handlers_(std::move(handlers)), mask_(mask) {
    masks_.reserve(handlers_.size());
    for (const auto& handler : handlers_) masks_.push_back(handler->interest());
  }
  void handle_event(SharedClientEvent event) override {
    const auto bit = ferrule::events::kind_index(*event);
    for (std::size_t i = 0; i < handlers_.size(); ++i) {
      if (masks_[i].has(bit)) handlers_[i]->handle_event(event);
    }
  }
  [[nodiscard]] InterestMask interest() const override { return mask_; }

 private:
  std::vector<std::shared_ptr<ClientEventHandler>> handlers_;
  std::vector<InterestMask> masks_;
  InterestMask mask_;
};

/// One ordered handler's call on the delivery task; the handler and the
/// event live in the coroutine's frame.
ferrule::ferrobase::support::Task<void> bot_deliver(std::shared_ptr<ClientEventHandler> handler,
                                                    SharedClientEvent event) {
  handler->handle_event(std::move(event));
  co_return;
}

}  // namespace

InterestMask union_interest(const std::vector<std::shared_ptr<ClientEventHandler>>& handlers) {
  InterestMask out = InterestMask::none();
  for (const auto& handler : handlers) {
    if (!handler) continue;
    const auto mask = handler->interest();
    out.low |= mask.low;
    out.high |= mask.high;
  }
  return out;
}

void subscribe_bot_handlers(const std::shared_ptr<ferrule::client::Client>& client, const BotEventHandlers& handlers) {
  if (!client || !client->events()) return;
  const auto& bus = client->events();
  std::vector<std::shared_ptr<ClientEventHandler>> ordered;
  std::copy_if(handlers.ordered.begin(), handlers.ordered.end(), std::back_inserter(ordered),
               [](const auto& handler) { return handler != nullptr; });
  if (!ordered.empty()) {
    const auto mask = union_interest(ordered);
    if (handlers.ordered_capacity) {
      std::vector<ferrule::events::callbacks::CallbackEntry> entries;
      entries.reserve(ordered.size());
      for (const auto& handler : ordered) {
        entries.push_back({[handler](SharedClientEvent event, std::shared_ptr<ferrule::client::Client>) {
                             return bot_deliver(handler, std::move(event));
                           },
                           handler->interest()});
      }
      auto layer = ferrule::events::callbacks::EventCallbackLayer::create(
          client->runtime(), client, std::move(entries), ferrule::events::callbacks::DeliveryMode::Ordered,
          std::max<std::size_t>(*handlers.ordered_capacity, 1));
      bus->subscribe(layer, layer->interest()).detach();
    } else {
      bus->subscribe(std::make_shared<BotOrderedForwarder>(std::move(ordered), mask), mask).detach();
    }
  }
  for (const auto& handler : handlers.plain) {
    if (handler) bus->subscribe(handler, handler->interest()).detach();
  }
}

}  // namespace ferrule::bot
