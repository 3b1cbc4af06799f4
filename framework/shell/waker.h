// waker.h - the interface's wake-up handle.
//
// Any thread that finishes work for the interface calls `Waker::wake` so the
// window repaints (and the shell's wait without a window ends). The handle is
// a pair of shared halves; copying a Waker copies both references, so every
// copy talks to the same window and the same wait.
//
// Features:
//  [x] wake now / repaint after a delay, from any thread
//  [x] the shell's background wait with an optional time-out
//  [x] no lost wake-ups: a wake-up while nobody waits ends the next wait
#ifndef FRAMEWORK_SHELL_WAKER_H
#define FRAMEWORK_SHELL_WAKER_H

#include <chrono>
#include <memory>
#include <optional>

namespace framework::shell {

/// The repaint side of one window's toolkit context. Implementations must be
/// safe to call from any thread.
class RepaintTarget {
 public:
  virtual ~RepaintTarget() = default;
  /// Repaint the window's current viewport as soon as possible.
  virtual void request_repaint() = 0;
  /// Repaint the window's current viewport once `delay` has passed.
  virtual void request_repaint_after(std::chrono::nanoseconds delay) = 0;
};

/// The wake-up handle. Cheap to copy; all copies share state.
class Waker {
 public:
  /// Both halves empty: no window attached, not woken.
  Waker();

  /// From any thread: repaints the window now if there is one and ends the
  /// shell's background wait (or the next one, if nobody waits yet).
  void wake() const;
  /// From any thread: asks the window, if any, to repaint after `delay`.
  /// Without a window this does nothing (it does not end the shell's wait).
  void wake_after(std::chrono::nanoseconds delay) const;

  /// Interface thread only: the window that wake-ups repaint from now on.
  void attach(std::shared_ptr<RepaintTarget> context) const;
  /// Interface thread only: no window any more.
  void detach() const;
  /// True while a window is attached.
  [[nodiscard]] bool attached() const;
  /// Interface thread only: blocks until woken or until `timeout` has passed
  /// (no limit when absent), then clears the woken flag. Returns whether it
  /// was woken (false: the time ran out).
  bool wait(std::optional<std::chrono::nanoseconds> timeout) const;

 private:
  struct ContextSlot;
  struct WakeState;
  std::shared_ptr<ContextSlot> slot_;
  std::shared_ptr<WakeState> state_;
};

}  // namespace framework::shell

#endif  // FRAMEWORK_SHELL_WAKER_H
