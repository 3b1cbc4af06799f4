// event_subscription.h - the handle a subscription to the event bus returns.
#ifndef FERRULE_SRC_EVENTS_EVENT_SUBSCRIPTION_H
#define FERRULE_SRC_EVENTS_EVENT_SUBSCRIPTION_H

#include <cstdint>
#include <memory>
#include <utility>

namespace ferrule::events {

class EventBus;

/// Names one subscription. Subscribers stay registered for the life of the
/// bus: dropping or detaching this handle never removes the handler.
class EventSubscription {
 public:
  EventSubscription(std::weak_ptr<EventBus> bus, std::uint64_t id) noexcept : bus_(std::move(bus)), id_(id) {}

  /// The subscription's number: 1 for the first subscriber of a bus, then
  /// one more for each.
  [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
  /// True until detach().
  [[nodiscard]] bool is_active() const noexcept { return active_; }
  /// The bus, while it still exists.
  [[nodiscard]] std::shared_ptr<EventBus> bus() const noexcept { return bus_.lock(); }
  /// Lets the handle go without touching the subscription.
  void detach() noexcept { active_ = false; }

 private:
  std::weak_ptr<EventBus> bus_;
  std::uint64_t id_ = 0;
  bool active_ = true;
};

}  // namespace ferrule::events

#endif  // FERRULE_SRC_EVENTS_EVENT_SUBSCRIPTION_H
