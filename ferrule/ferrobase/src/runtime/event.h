// event.h - a one-time event that wakes every task waiting for it.
//
//   Event done(executor);
//   ... done.fire();                        // any thread, any number of times
//   const auto outcome = co_await done.wait();
//   if (outcome == WaitOutcome::Cancelled) co_return;   // the wait was cancelled
//
// Once fired it stays fired: a wait started afterwards completes at once, so
// a listener can never miss the firing, whatever the order of the calls.
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_EVENT_H
#define FERRULE_FERROBASE_SRC_RUNTIME_EVENT_H

#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::runtime {

using support::WaitOutcome;

/// Fires once; any number of tasks wait for it. Thread-safe.
class Event {
 public:
  /// `executor` runs the event's internal bookkeeping; waiters resume on
  /// their own executors.
  explicit Event(const asio::any_io_executor& executor);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  /// Fires the event and wakes every waiter; later calls do nothing.
  void fire() noexcept;
  /// Whether fire() has been called.
  [[nodiscard]] bool is_fired() const noexcept;
  /// Reached once the event has fired (at once when it already has);
  /// Cancelled when the waiting task's cancellation slot fires first.
  [[nodiscard]] support::Task<WaitOutcome> wait();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ferrule::ferrobase::runtime

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_EVENT_H
