// usage_tracker.h - the app-state sync's count of active holders and of the
// total amount they use, with the waiters that want to hear when the
// holders drain. A guard gives its share back when it goes:
//
//   auto tracker = std::make_shared<UsageTracker>();
//   {
//     UsageGuard guard = UsageTracker::acquire(tracker, batch_size);
//     ...
//   }   // released: when it was the last holder, every waiter is woken
//
// A new generation (reset) forgets the holders of the old one: their guards
// then change nothing when they go. Thread-safe; waiters are called after
// the tracker's lock is released, on the thread that dropped the guard.
#ifndef FERRULE_FERROBASE_SRC_APPSTATE_SYNC_USAGE_TRACKER_H
#define FERRULE_FERROBASE_SRC_APPSTATE_SYNC_USAGE_TRACKER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ferrule::ferrobase::appstate_sync {

class UsageGuard;

class UsageTracker {
 public:
  /// Counts one more holder of `amount` in the current generation (the
  /// total in use stops at the largest value instead of wrapping).
  [[nodiscard]] static UsageGuard acquire(std::shared_ptr<UsageTracker> tracker, std::uint64_t amount);

  /// Starts a new generation with no holders; guards of older generations
  /// are ignored from now on.
  void reset();
  /// Adds a waiter, called once at the next wake.
  void add_waiter(std::function<void()> waiter);

  [[nodiscard]] std::uint64_t generation() const;
  [[nodiscard]] std::uint64_t active() const;
  [[nodiscard]] std::uint64_t in_use() const;

 private:
  friend class UsageGuard;
  void release(std::uint64_t guard_generation, std::uint64_t amount);

  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::uint64_t active_ = 0;
  std::uint64_t in_use_ = 0;
  std::optional<std::vector<std::function<void()>>> waiters_;  ///< made on first use
};

/// One holder's share; gives it back when destroyed (or released).
class [[nodiscard]] UsageGuard {
 public:
  UsageGuard(UsageGuard&& other) noexcept
      : tracker_(std::move(other.tracker_)), generation_(other.generation_), amount_(other.amount_) {}
  UsageGuard& operator=(UsageGuard&& other) noexcept;
  UsageGuard(const UsageGuard&) = delete;
  UsageGuard& operator=(const UsageGuard&) = delete;
  ~UsageGuard() { release(); }

  /// Gives the share back now; does nothing the second time.
  void release() noexcept;

 private:
  friend class UsageTracker;
  UsageGuard(std::shared_ptr<UsageTracker> tracker, std::uint64_t generation, std::uint64_t amount) noexcept
      : tracker_(std::move(tracker)), generation_(generation), amount_(amount) {}

  std::shared_ptr<UsageTracker> tracker_;
  std::uint64_t generation_ = 0;
  std::uint64_t amount_ = 0;
};

}  // namespace ferrule::ferrobase::appstate_sync

#endif  // FERRULE_FERROBASE_SRC_APPSTATE_SYNC_USAGE_TRACKER_H
