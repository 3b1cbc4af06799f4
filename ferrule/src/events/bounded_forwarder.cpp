#include "ferrule/src/events/bounded_forwarder.h"

#include <algorithm>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::events {

std::shared_ptr<BoundedEventForwarder> BoundedEventForwarder::create(std::size_t capacity, InterestMask mask,
                                                                     std::function<void()> on_queued) {
  return std::shared_ptr<BoundedEventForwarder>(
      new BoundedEventForwarder(std::max<std::size_t>(capacity, 1), mask, std::move(on_queued)));
}

BoundedEventForwarder::BoundedEventForwarder(std::size_t capacity, InterestMask mask, std::function<void()> on_queued)
    : capacity_(capacity), mask_(mask), on_queued_(std::move(on_queued)) {}

void BoundedEventForwarder::handle_event(SharedClientEvent event) {
  if (!event) return;
  const std::size_t ordinal = event->index();
  std::uint64_t refused_now = 0;
  {
    const std::lock_guard guard(lock_);
    if (queue_.size() < capacity_) {
      queue_.push_back(std::move(event));
    } else {
      ++refused_total_;
      ++refused_by_kind_[ordinal];
      refused_now = refused_total_;
    }
  }
  if (refused_now != 0) {
    ferrule::ferrobase::support::logger_for("ferrule::events")
        ->error("Event inbox full ({} queued); refusing {} event ({} refused so far)", capacity_, kind_name(ordinal),
                refused_now);
    return;
  }
  if (on_queued_) on_queued_();
}

std::optional<SharedClientEvent> BoundedEventForwarder::try_pop() {
  const std::lock_guard guard(lock_);
  if (queue_.empty()) return std::nullopt;
  SharedClientEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

std::size_t BoundedEventForwarder::size() const {
  const std::lock_guard guard(lock_);
  return queue_.size();
}

std::uint64_t BoundedEventForwarder::refused() const {
  const std::lock_guard guard(lock_);
  return refused_total_;
}

std::uint64_t BoundedEventForwarder::refused(std::size_t ordinal) const {
  const std::lock_guard guard(lock_);
  return ordinal < refused_by_kind_.size() ? refused_by_kind_[ordinal] : 0;
}

}  // namespace ferrule::events
