// session_waiter.h - one task waiting for another task's checkout of the
// same session to end (private to the Signal cache).
//
// The cache keeps the waiters of each address in arrival order. When the
// checkout ends, the cache serves them from the front: a waiting load gets
// the record as it is then, the first waiting checkout takes the session
// over directly (so no later arrival can overtake it), and the rest wait
// for that checkout in turn. A waiter that gave up (time limit) is skipped.
#ifndef FERRULE_FERROBASE_SRC_STORE_DETAIL_SESSION_WAITER_H
#define FERRULE_FERROBASE_SRC_STORE_DETAIL_SESSION_WAITER_H

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "ferrule/ferrobase/src/store/signal_cache.h"

namespace ferrule::ferrobase::store::detail {

class SessionWaiter {
 public:
  enum class Purpose : std::uint8_t { Checkout, Load };
  enum class Outcome : std::uint8_t {
    Waiting,
    /// Served: `grant` (checkout) or `record` (load) holds the answer.
    Served,
    /// The wait limit ran out; the waiter took nothing.
    TimedOut,
    /// The cache was cleared: start over from the store.
    Retry,
  };

  explicit SessionWaiter(Purpose purpose) noexcept : purpose_(purpose) {}

  [[nodiscard]] Purpose purpose() const noexcept { return purpose_; }
  [[nodiscard]] bool is_waiting();

  /// Serves the waiter: runs `fill` (which writes the answer) and resumes
  /// the waiting task, unless it has already given up; then `fill` does not
  /// run and the answer is false. Called with the session lock held.
  [[nodiscard]] bool serve(const std::function<void(SessionWaiter&)>& fill);
  /// Sends the waiter back to the start (the map was cleared).
  void retry();

  /// Suspends the calling task until it is served, sent back, or `limit`
  /// has passed (armed on `timer`). The waiter must already be in line.
  [[nodiscard]] static ferrule::ferrobase::support::Task<Outcome> wait(std::shared_ptr<SessionWaiter> waiter,
                                                           std::shared_ptr<CheckoutWaitTimer> timer,
                                                           std::chrono::milliseconds limit);

  /// The answer of a served checkout waiter.
  CheckoutGrant grant;
  /// The answer of a served load waiter (null: no usable session).
  std::shared_ptr<const SessionRecord> record;

 private:
  /// Ends the wait with `outcome` unless it has ended already.
  bool finish(Outcome outcome, const std::function<void(SessionWaiter&)>* fill);
  void expire();

  const Purpose purpose_;
  std::mutex mutex_;  // guards outcome_, resume_ and cancel_timer_
  Outcome outcome_ = Outcome::Waiting;
  std::function<void()> resume_;        // set once the task has suspended
  std::function<void()> cancel_timer_;  // set with resume_
};

}  // namespace ferrule::ferrobase::store::detail

#endif  // FERRULE_FERROBASE_SRC_STORE_DETAIL_SESSION_WAITER_H
