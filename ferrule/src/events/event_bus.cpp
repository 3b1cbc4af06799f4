#include "ferrule/src/events/event_bus.h"

#include <mutex>
#include <utility>

namespace ferrule::events {

std::shared_ptr<EventBus> EventBus::create() {
  // The constructor is private; make_shared cannot reach it.
  return std::shared_ptr<EventBus>(new EventBus());
}

EventSubscription EventBus::subscribe(std::shared_ptr<ClientEventHandler> handler, InterestMask mask) {
  const std::unique_lock guard(lock_);
  const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);

  auto next = std::make_shared<Snapshot>();
  next->reserve(handlers_->size() + 1);
  next->insert(next->end(), handlers_->begin(), handlers_->end());
  next->push_back(Entry{std::move(handler), mask, id});

  // The union only grows; a word without bits is left alone.
  if (mask.low != 0) interest_low_.fetch_or(mask.low, std::memory_order_release);
  if (mask.high != 0) interest_high_.fetch_or(mask.high, std::memory_order_release);

  handlers_ = std::move(next);
  return EventSubscription(weak_from_this(), id);
}

bool EventBus::wants(std::uint8_t bit) const noexcept {
  if (bit < 64) return ((interest_low_.load(std::memory_order_acquire) >> bit) & 1U) != 0;
  if (bit < 128) return ((interest_high_.load(std::memory_order_acquire) >> (bit - 64)) & 1U) != 0;
  return false;
}

InterestMask EventBus::interest_union() const noexcept {
  return {interest_low_.load(std::memory_order_acquire), interest_high_.load(std::memory_order_acquire)};
}

std::size_t EventBus::subscriber_count() const { return snapshot()->size(); }

std::shared_ptr<const EventBus::Snapshot> EventBus::snapshot() const {
  const std::shared_lock guard(lock_);
  return handlers_;
}

void EventBus::dispatch(ClientEvent event) {
  const std::uint8_t bit = kind_index(event);
  if (!wants(bit)) return;

  // Handlers run on a snapshot, never under the lock: a handler may
  // subscribe, dispatch or take other locks.
  const std::shared_ptr<const Snapshot> entries = snapshot();
  const auto shared = std::make_shared<const ClientEvent>(std::move(event));
  for (const Entry& entry : *entries) {
    if (entry.mask.has(bit)) entry.handler->handle_event(shared);
  }
}

}  // namespace ferrule::events
