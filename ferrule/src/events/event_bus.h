// event_bus.h - the client's event bus: subscribers choose event kinds with
// a 128-bit mask; each event is delivered synchronously, in subscription
// order, to the subscribers that want its kind.
//
//   auto bus = EventBus::create();
//   bus->subscribe(forwarder, InterestMask::all()).detach();
//   if (bus->wants(kDirtyNotificationBit)) bus->dispatch(DirtyNotification{...});
//
// An event no subscriber wants costs one table lookup and one bit test: no
// lock, no allocation. A wanted event is moved once into a shared allocation
// that every handler receives.
#ifndef FERRULE_SRC_EVENTS_EVENT_BUS_H
#define FERRULE_SRC_EVENTS_EVENT_BUS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/client_event_handler.h"
#include "ferrule/src/events/event_subscription.h"
#include "ferrule/src/events/interest_mask.h"

namespace ferrule::events {

/// The client's event bus, shared by the client and its subscription handles.
/// Thread-safe: dispatch may run on several threads at once, concurrently
/// with subscribe.
class EventBus : public std::enable_shared_from_this<EventBus> {
 public:
  /// An empty bus: no subscribers, next id 1, empty interest union.
  [[nodiscard]] static std::shared_ptr<EventBus> create();

  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  /// Adds `handler` with `mask` at the end of the subscriber list. A
  /// dispatch already under way keeps the list it started with. The mask's
  /// bits join the interest union and never leave it. No operation removes
  /// a subscriber.
  EventSubscription subscribe(std::shared_ptr<ClientEventHandler> handler, InterestMask mask);

  /// Delivers `event` to every subscriber whose mask has its kind bit, in
  /// subscription order, on the calling thread; no lock is held while a
  /// handler runs. Drops the event at once when nobody wants its kind.
  void dispatch(ClientEvent event);

  /// Whether any subscriber wants kind `bit` (0..127). Raisers of costly
  /// events ask first and skip building an event nobody wants.
  [[nodiscard]] bool wants(std::uint8_t bit) const noexcept;

  /// The OR of every subscriber's mask.
  [[nodiscard]] InterestMask interest_union() const noexcept;

  /// The number of subscribers.
  [[nodiscard]] std::size_t subscriber_count() const;

 private:
  struct Entry {
    std::shared_ptr<ClientEventHandler> handler;
    InterestMask mask;
    std::uint64_t id = 0;
  };
  using Snapshot = std::vector<Entry>;

  EventBus() = default;

  [[nodiscard]] std::shared_ptr<const Snapshot> snapshot() const;

  /// Guards only the replacement of `handlers_`.
  mutable std::shared_mutex lock_;
  std::shared_ptr<const Snapshot> handlers_ = std::make_shared<const Snapshot>();
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<std::uint64_t> interest_low_{0};
  std::atomic<std::uint64_t> interest_high_{0};
};

}  // namespace ferrule::events

#endif  // FERRULE_SRC_EVENTS_EVENT_BUS_H
