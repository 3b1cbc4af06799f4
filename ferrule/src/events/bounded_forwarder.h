// bounded_forwarder.h - the subscriber that moves events from the protocol's
// tasks into a consumer's inbox of bounded size.
//
// The bus delivers synchronously on the protocol's tasks and the events are
// fed by the network, so the inbox between the bus and a slower consumer
// (the application's worker) must not grow without limit. When it is full
// the forwarder refuses the new event: it logs an error that names the
// event's kind and counts the refusal; nothing is dropped silently and the
// protocol's task never waits for the consumer.
//
//   auto inbox = BoundedEventForwarder::create(4096, InterestMask::all(), wake_worker);
//   bus->subscribe(inbox, inbox->interest()).detach();
//   ... on the worker: while (auto event = inbox->try_pop()) handle(*event);
#ifndef FERRULE_SRC_EVENTS_BOUNDED_FORWARDER_H
#define FERRULE_SRC_EVENTS_BOUNDED_FORWARDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ferrule/src/events/client_event_handler.h"

namespace ferrule::events {

/// A ClientEventHandler that queues events for one consumer, up to a fixed
/// number. Thread-safe: any number of dispatching threads, one or more
/// consumers.
class BoundedEventForwarder final : public ClientEventHandler {
 public:
  /// The inbox size the application's worker uses.
  static constexpr std::size_t kDefaultCapacity = 4096;

  /// A forwarder that holds at most `capacity` events (at least 1) and wants
  /// the kinds in `mask`. `on_queued`, when given, runs after each accepted
  /// event, outside the forwarder's lock, on the dispatching thread (it
  /// typically posts a wake-up to the consumer's executor; it must not block).
  [[nodiscard]] static std::shared_ptr<BoundedEventForwarder> create(std::size_t capacity,
                                                                     InterestMask mask = InterestMask::all(),
                                                                     std::function<void()> on_queued = {});

  /// Queues the event, or refuses it when the inbox is full (logged at error
  /// under "ferrule::events" with the event's kind, and counted).
  void handle_event(SharedClientEvent event) override;
  [[nodiscard]] InterestMask interest() const override { return mask_; }

  /// The oldest queued event, or none when the inbox is empty.
  [[nodiscard]] std::optional<SharedClientEvent> try_pop();
  /// Events queued now.
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  /// Events refused because the inbox was full, in all.
  [[nodiscard]] std::uint64_t refused() const;
  /// Events of ordinal `ordinal` refused because the inbox was full.
  [[nodiscard]] std::uint64_t refused(std::size_t ordinal) const;

 private:
  BoundedEventForwarder(std::size_t capacity, InterestMask mask, std::function<void()> on_queued);

  const std::size_t capacity_;
  const InterestMask mask_;
  const std::function<void()> on_queued_;
  mutable std::mutex lock_;
  std::deque<SharedClientEvent> queue_;
  std::uint64_t refused_total_ = 0;
  std::array<std::uint64_t, kClientEventKindCount> refused_by_kind_{};
};

}  // namespace ferrule::events

#endif  // FERRULE_SRC_EVENTS_BOUNDED_FORWARDER_H
