// drop_callback.h - a guard that runs a one-shot callback when it is
// destroyed, unless it was disarmed first.
//
//   DropCallback on_exit([client] { client->clear_driver_active(); });
//   ... co_await work ...   // ends early, is cancelled, or finishes
//   on_exit.disarm();       // only on the path that must not run it
//
// The guard's lock covers only taking the callback out; the callback runs
// with no lock held, so it may take other locks or drop other guards.
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_DROP_CALLBACK_H
#define FERRULE_FERROBASE_SRC_RUNTIME_DROP_CALLBACK_H

#include <functional>
#include <mutex>

namespace ferrule::ferrobase::runtime {

/// Runs its callback at most once: when destroyed while still armed, or
/// never when disarmed. Thread-safe; neither copyable nor movable (it is
/// owned where it guards).
class DropCallback {
 public:
  /// An armed guard; an empty `callback` gives a guard that does nothing.
  /// The callback must not throw (it may run from the destructor).
  explicit DropCallback(std::move_only_function<void()> callback) noexcept : callback_(std::move(callback)) {}
  /// Runs the callback when the guard is still armed.
  ~DropCallback();

  DropCallback(const DropCallback&) = delete;
  DropCallback& operator=(const DropCallback&) = delete;

  /// Destroys the callback without running it; later calls and the
  /// destructor do nothing.
  void disarm() noexcept;
  /// Runs the callback now when still armed (at most once in all).
  void fire();
  /// Whether the callback is still waiting to run.
  [[nodiscard]] bool is_armed() const noexcept;

 private:
  [[nodiscard]] std::move_only_function<void()> take() noexcept;

  mutable std::mutex lock_;
  std::move_only_function<void()> callback_;
};

}  // namespace ferrule::ferrobase::runtime

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_DROP_CALLBACK_H
