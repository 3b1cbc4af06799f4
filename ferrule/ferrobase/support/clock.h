// clock.h - the time source of the protocol code: readings and waits.
//
// Code that reads the time or waits for a deadline takes a `Clock&` instead
// of calling std::chrono or asio::steady_timer itself, so tests can drive
// time with a ManualClock (manual_clock.h) and never sleep:
//
//   const auto deadline = clock.now() + std::chrono::seconds(20);
//   const auto outcome = co_await clock.wait_until(deadline);
//   if (outcome == WaitOutcome::Cancelled) co_return;
//
// (Keep the co_await out of the if condition: GCC 12 miscompiles a
// co_await inside a condition.)
//
// A wait is cancellable through Asio's per-operation cancellation: a wait
// raced with `||` (awaitable operators) or bound to a cancellation slot ends
// with WaitOutcome::Cancelled as soon as the slot is signalled.
#ifndef FERRULE_FERROBASE_SUPPORT_CLOCK_H
#define FERRULE_FERROBASE_SUPPORT_CLOCK_H

#include <chrono>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::support {

/// How a wait ended.
enum class WaitOutcome : unsigned char {
  Reached,    ///< the deadline has passed
  Cancelled,  ///< the wait was cancelled before its deadline
};

/// A source of steady time, wall time and waits. Implementations are
/// shared by the tasks that use them and outlive every wait they started.
class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  /// Steady (monotonic) time: what deadlines and time-outs use.
  using TimePoint = std::chrono::steady_clock::time_point;
  /// Wall-clock time: what dates, certificates and stored stamps use.
  using SystemTimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  /// The current steady time. Thread-safe.
  [[nodiscard]] virtual TimePoint now() const = 0;

  /// The current wall-clock time. Thread-safe.
  [[nodiscard]] virtual SystemTimePoint system_now() const = 0;

  /// Waits on the calling coroutine's executor until `deadline` has passed.
  /// A deadline not after now() is reached at once (after one trip through
  /// the executor). Cancelled when the coroutine's cancellation slot fires.
  [[nodiscard]] virtual Task<WaitOutcome> wait_until(TimePoint deadline) = 0;

  /// wait_until(now() + duration).
  [[nodiscard]] Task<WaitOutcome> wait_for(Duration duration);
};

/// The real clock: std::chrono readings and asio::steady_timer waits.
/// Stateless; one instance may serve the whole program.
class SteadyClock final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override;
  [[nodiscard]] SystemTimePoint system_now() const override;
  [[nodiscard]] Task<WaitOutcome> wait_until(TimePoint deadline) override;
};

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_CLOCK_H
