// manual_clock.h - a Clock whose time moves only when a test moves it.
//
//   asio::io_context io;
//   ManualClock clock;                     // destroy before `io`
//   co_spawn(io, keepalive(clock), ...);   // waits for clock.now() + 20 s
//   io.poll();                             // runs until everything waits
//   clock.advance(std::chrono::seconds(20));
//   io.poll();                             // the keepalive has woken once
//
// Deterministic: nothing depends on the real time. advance() completes every
// due wait in deadline order (waits with the same deadline in the order they
// were started) by posting its completion to the waiter's executor, so on a
// single-threaded io_context the waiters resume in that order. No global
// state: every test builds its own clock.
//
// Traps:
// - A pending wait is not outstanding work: an io_context whose tasks all
//   wait on the manual clock runs out of work and its run() returns.
// - The clock holds the suspended waiters; destroy it before the executors
//   they run on, so their frames are released while those still exist.
#ifndef FERRULE_FERROBASE_SUPPORT_MANUAL_CLOCK_H
#define FERRULE_FERROBASE_SUPPORT_MANUAL_CLOCK_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::support {

namespace detail {
struct ManualClockState;
}  // namespace detail

/// A Clock for tests. Thread-safe: waits may be started, cancelled and
/// completed from any thread.
class ManualClock final : public Clock {
 public:
  /// The wall-clock time a new clock shows by default: 2026-01-01T00:00:00Z.
  static constexpr std::chrono::seconds kDefaultSystemStart{1'767'225'600};

  /// A clock at an arbitrary steady time and at `system_start` wall time.
  explicit ManualClock(SystemTimePoint system_start = SystemTimePoint(kDefaultSystemStart));
  /// Releases the waits still pending without resuming them.
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  [[nodiscard]] TimePoint now() const override;
  /// The start wall time plus the time advanced since.
  [[nodiscard]] SystemTimePoint system_now() const override;
  [[nodiscard]] Task<WaitOutcome> wait_until(TimePoint deadline) override;

  /// Called after each deadline step of advance(), once that step's
  /// completions are posted: for example `[&] { io.restart(); io.poll(); }`
  /// lets the woken waiters run, and the waits they start before the next
  /// step are part of the same advance.
  using StepHook = std::function<void()>;

  /// Moves the time forward by `duration`, one deadline at a time: each step
  /// sets the time to the next due deadline and completes every wait due
  /// then; waits started during the advance (by another thread, or by the
  /// step hook) with a deadline inside the advanced span are completed in
  /// the same advance. Ends with the time at the old time plus `duration`.
  /// Returns the number of waits completed. A negative duration moves
  /// nothing.
  std::size_t advance(Duration duration, const StepHook& after_each_step = {});

  /// Moves the time to the earliest pending deadline (never backwards) and
  /// completes every wait due then; the new time, or none (time unchanged)
  /// when no wait is pending.
  std::optional<TimePoint> advance_to_next_deadline();

  /// Number of waits not yet completed or cancelled.
  [[nodiscard]] std::size_t pending_waits() const;

  /// The earliest pending deadline, if any.
  [[nodiscard]] std::optional<TimePoint> next_deadline() const;

 private:
  /// Shared with the cancellation handlers of pending waits.
  std::shared_ptr<detail::ManualClockState> state_;
};

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_MANUAL_CLOCK_H
