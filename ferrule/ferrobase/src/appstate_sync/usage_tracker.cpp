#include "ferrule/ferrobase/src/appstate_sync/usage_tracker.h"

#include <limits>
#include <utility>

namespace ferrule::ferrobase::appstate_sync {

UsageGuard UsageTracker::acquire(std::shared_ptr<UsageTracker> tracker, std::uint64_t amount) {
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(tracker->mutex_);
    generation = tracker->generation_;
    tracker->active_ += 1;
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - tracker->in_use_;
    tracker->in_use_ += amount < room ? amount : room;
  }
  return UsageGuard(std::move(tracker), generation, amount);
}

void UsageTracker::reset() {
  const std::lock_guard lock(mutex_);
  generation_ += 1;
  active_ = 0;
  in_use_ = 0;
}

void UsageTracker::add_waiter(std::function<void()> waiter) {
  const std::lock_guard lock(mutex_);
  if (!waiters_) waiters_.emplace();
  waiters_->push_back(std::move(waiter));
}

std::uint64_t UsageTracker::generation() const {
  const std::lock_guard lock(mutex_);
  return generation_;
}

std::uint64_t UsageTracker::active() const {
  const std::lock_guard lock(mutex_);
  return active_;
}

std::uint64_t UsageTracker::in_use() const {
  const std::lock_guard lock(mutex_);
  return in_use_;
}

void UsageTracker::release(std::uint64_t guard_generation, std::uint64_t amount) {
  std::vector<std::function<void()>> woken;
  {
    std::unique_lock lock(mutex_);
    if (generation_ != guard_generation) return;
    in_use_ = in_use_ > amount ? in_use_ - amount : 0;
    const std::uint64_t active_before = active_;
    if (active_ > 0) active_ -= 1;
    if (active_before > 1) return;
    if (!waiters_) waiters_.emplace();
    woken = std::exchange(*waiters_, {});
  }
  // Woken after the lock is released, so a waiter may use the tracker.
  for (auto& waiter : woken) waiter();
}

UsageGuard& UsageGuard::operator=(UsageGuard&& other) noexcept {
  if (this != &other) {
    release();
    tracker_ = std::move(other.tracker_);
    generation_ = other.generation_;
    amount_ = other.amount_;
  }
  return *this;
}

void UsageGuard::release() noexcept {
  if (auto tracker = std::exchange(tracker_, nullptr)) tracker->release(generation_, amount_);
}

}  // namespace ferrule::ferrobase::appstate_sync
