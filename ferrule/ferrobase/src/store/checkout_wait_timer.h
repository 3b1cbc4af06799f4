// checkout_wait_timer.h - the time limit of a task that waits for another
// task's checkout of the same session. The cache arms one time-out per
// waiting task through this interface, so tests can expire waits by hand
// instead of sleeping.
#ifndef FERRULE_FERROBASE_SRC_STORE_CHECKOUT_WAIT_TIMER_H
#define FERRULE_FERROBASE_SRC_STORE_CHECKOUT_WAIT_TIMER_H

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::store {

class CheckoutWaitTimer {
 public:
  virtual ~CheckoutWaitTimer() = default;
  /// Calls `expire` once `after` has passed, unless the returned cancel
  /// function runs first. `executor` is the waiting task's. Never calls
  /// `expire` before returning; `expire` and cancel may run on any thread,
  /// and cancel may run after `expire` (it then does nothing).
  [[nodiscard]] virtual std::function<void()> start(const asio::any_io_executor& executor,
                                                    std::chrono::milliseconds after,
                                                    std::function<void()> expire) = 0;
};

/// The production timer: a steady-clock timer on the waiting task's executor.
[[nodiscard]] std::shared_ptr<CheckoutWaitTimer> make_steady_checkout_wait_timer();

}  // namespace ferrule::ferrobase::store

#endif  // FERRULE_FERROBASE_SRC_STORE_CHECKOUT_WAIT_TIMER_H
