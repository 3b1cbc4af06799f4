// event_callback_layer.h - hands the client's events to asynchronous
// callbacks, either all at once (concurrent delivery) or one event and one
// callback at a time in arrival order (ordered delivery).
//
//   auto layer = EventCallbackLayer::create(client, {{on_message, mask}}, DeliveryMode::Ordered);
//   client->events()->subscribe(layer, layer->interest()).detach();
//   ...
//   layer->close();   // no new events; what was handed in is still delivered
//
// Ordered delivery never drops an event it was handed: the channel between
// the bus and the delivery task is bounded, and when it is full the sender
// waits for room. A task that can wait uses send(), which suspends until
// the event is queued; the bus's synchronous entry (handle_event) must not
// block the dispatching thread (the delivery's callbacks may need that very
// thread), so there the waiting sender is parked, with its event, in the
// channel's FIFO of waiting senders and admitted as room appears, before
// any later event. The first wait of each backlog is logged, and how many
// sent events had to wait is counted. Logs under "ferrule::bot".
#ifndef FERRULE_SRC_EVENTS_CALLBACKS_EVENT_CALLBACK_LAYER_H
#define FERRULE_SRC_EVENTS_CALLBACKS_EVENT_CALLBACK_LAYER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/events/client_event_handler.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferrobase::runtime {
class AsyncRuntime;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::events::callbacks {

/// A registered callback: it gets the shared event and the client, and the
/// layer awaits the task it returns.
using EventCallback = std::function<ferrule::ferrobase::support::Task<void>(
    SharedClientEvent event, std::shared_ptr<ferrule::client::Client> client)>;

/// One callback and the kinds it wants.
struct CallbackEntry {
  EventCallback callback;
  InterestMask mask;
};

enum class DeliveryMode : std::uint8_t {
  /// Each interested callback gets each event in a task of its own.
  Concurrent,
  /// One delivery task; event n+1 reaches no callback before every
  /// interested callback has finished event n.
  Ordered,
};

class EventCallbackLayer final : public ClientEventHandler {
 public:
  /// The room of the ordered channel when none is given.
  static constexpr std::size_t kDefaultOrderedCapacity = 1024;

  /// The layer over `callbacks` for `client` (kept weakly); tasks run on
  /// `runtime`. Ordered mode starts its delivery task here. A capacity of 0
  /// counts as 1.
  [[nodiscard]] static std::shared_ptr<EventCallbackLayer> create(
      std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
      std::weak_ptr<ferrule::client::Client> client, std::vector<CallbackEntry> callbacks, DeliveryMode mode,
      std::size_t ordered_capacity = kDefaultOrderedCapacity);
  /// Closes the ordered channel (see close()).
  ~EventCallbackLayer() override;
  EventCallbackLayer(const EventCallbackLayer&) = delete;
  EventCallbackLayer& operator=(const EventCallbackLayer&) = delete;

  /// The bus's entry; never waits. Concurrent: starts one task per
  /// interested callback (nothing when the client is gone). Ordered: queues
  /// the event, or parks it behind the senders already waiting when the
  /// channel is full; after close() the event is dropped with the debug
  /// line "ordered event delivery channel closed; dropping event".
  void handle_event(SharedClientEvent event) override;
  /// The union of the callbacks' masks.
  [[nodiscard]] InterestMask interest() const override { return mask_; }

  /// Ordered mode: queues `event`, waiting while the channel is full (after
  /// the senders that waited before). False when the channel is closed
  /// first (the event is dropped with the debug line above) or the waiting
  /// task is cancelled. Concurrent mode: as handle_event; true.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> send(SharedClientEvent event);

  /// Ordered mode: takes no new event; the events already handed in (queued
  /// or parked by handle_event) are still delivered, then the delivery task
  /// ends. Tasks waiting in send() are released at once with false. Later
  /// calls do nothing; concurrent mode has nothing to close.
  void close();

  /// Ordered mode: events queued or parked and not yet taken by the
  /// delivery task.
  [[nodiscard]] std::size_t pending() const;
  /// Ordered mode: sent events that found the channel full and waited.
  [[nodiscard]] std::uint64_t waited() const;
  /// Ordered mode: whether the delivery task has ended.
  [[nodiscard]] bool delivery_ended() const;

  struct Channel;

 private:
  EventCallbackLayer(std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
                     std::weak_ptr<ferrule::client::Client> client,
                     std::shared_ptr<const std::vector<CallbackEntry>> callbacks, DeliveryMode mode,
                     InterestMask mask, std::shared_ptr<Channel> channel);

  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime_;
  std::weak_ptr<ferrule::client::Client> client_;
  std::shared_ptr<const std::vector<CallbackEntry>> callbacks_;
  DeliveryMode mode_;
  InterestMask mask_;
  /// Ordered mode only.
  std::shared_ptr<Channel> channel_;
};

}  // namespace ferrule::events::callbacks

#endif  // FERRULE_SRC_EVENTS_CALLBACKS_EVENT_CALLBACK_LAYER_H
