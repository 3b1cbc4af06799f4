// event_channel.h - the sending end of a connection's event channel.
//
// A bounded first-in first-out queue of `TransportEvent`s with one sender
// (the connection's reader task) and one receiver (the client):
//
//   auto [sender, receiver] = co_await make_event_channel(kEventCapacity);
//   sender.try_send(Connected{});
//   if (!co_await sender.send(DataReceived{bytes})) { /* receiver gone */ }
//
// Releasing the sender lets the receiver take what is queued and then see the
// channel closed; releasing the receiver makes every later send fail at once.
#ifndef FERRULE_FERROBASE_SRC_TRANSPORT_EVENT_CHANNEL_H
#define FERRULE_FERROBASE_SRC_TRANSPORT_EVENT_CHANNEL_H

#include <cstddef>
#include <memory>
#include <utility>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::transport {

/// Capacity of every connection's event channel.
inline constexpr std::size_t kEventCapacity = 64;

/// The sending end of an event channel. Move-only; use from one task at a time.
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::shared_ptr<detail::EventChannelState> state) noexcept;
  EventSender(EventSender&&) noexcept = default;
  EventSender& operator=(EventSender&& other) noexcept;
  EventSender(const EventSender&) = delete;
  EventSender& operator=(const EventSender&) = delete;
  ~EventSender();

  /// Queues `event`, waiting while the channel is full. False when the
  /// receiver has gone (the event is dropped). Cancellable: a cancelled wait
  /// drops the event and returns false.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> send(TransportEvent event);

  /// Queues `event` when there is room; false when full or closed.
  [[nodiscard]] bool try_send(TransportEvent event);

  /// True once the receiver has gone.
  [[nodiscard]] bool is_closed() const;

  /// Number of events waiting in the channel.
  [[nodiscard]] std::size_t queued() const;

  /// Closes the channel from this side (as releasing the sender does).
  void close() noexcept;

 private:
  std::shared_ptr<detail::EventChannelState> state_;
};

/// A new channel of `capacity` events on the calling coroutine's executor.
[[nodiscard]] ferrule::ferrobase::support::Task<std::pair<EventSender, EventReceiver>> make_event_channel(
    std::size_t capacity);

}  // namespace ferrule::ferrobase::transport

#endif  // FERRULE_FERROBASE_SRC_TRANSPORT_EVENT_CHANNEL_H
