#include "ferrule/ferrobase/support/manual_clock.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ferrule::ferrobase::support {

using boost::system::error_code;

namespace detail {

/// The state of a ManualClock, shared with the cancellation handlers of its
/// pending waits (which may outlive the clock).
struct ManualClockState : std::enable_shared_from_this<ManualClockState> {
  using Handler = asio::any_completion_handler<void(error_code)>;

  /// One pending wait: its completion and where to run it.
  struct Waiter {
    Handler handler;
    asio::cancellation_slot slot;
    asio::any_io_executor executor;
  };
  /// Pending waits ordered by deadline, then by the order they were started.
  using Key = std::pair<Clock::TimePoint, std::uint64_t>;

  mutable std::mutex mutex;
  Clock::TimePoint steady_start;
  Clock::TimePoint now;
  Clock::SystemTimePoint system_start;
  std::uint64_t next_sequence = 0;
  std::map<Key, Waiter> waiters;
};

}  // namespace detail

namespace {

using State = detail::ManualClockState;
using Waiter = State::Waiter;

/// Runs `waiter`'s completion with `error` on its executor. The slot is
/// cleared there, on the thread that owns it, just before the completion.
void post_completion(Waiter waiter, error_code error) {
  asio::post(waiter.executor,
             [handler = std::move(waiter.handler), slot = waiter.slot, error]() mutable {
               if (slot.is_connected()) slot.clear();
               std::move(handler)(error);
             });
}

/// Takes out every wait due at or before `time`, in order. Holds the lock.
std::vector<Waiter> take_due(State& state, Clock::TimePoint time) {
  std::vector<Waiter> due;
  auto it = state.waiters.begin();
  while (it != state.waiters.end() && it->first.first <= time) {
    due.push_back(std::move(it->second));
    it = state.waiters.erase(it);
  }
  return due;
}

/// Installed in a wait's cancellation slot: ends the wait with
/// operation_aborted unless it has already been completed.
struct CancelWait {
  std::weak_ptr<State> state;
  State::Key key;

  void operator()(asio::cancellation_type type) const {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) == asio::cancellation_type::none) {
      return;
    }
    const auto owner = state.lock();
    if (!owner) return;
    std::optional<Waiter> waiter;
    {
      const std::lock_guard lock(owner->mutex);
      const auto it = owner->waiters.find(key);
      if (it == owner->waiters.end()) return;
      waiter = std::move(it->second);
      owner->waiters.erase(it);
    }
    post_completion(std::move(*waiter), asio::error::operation_aborted);
  }
};

/// The asynchronous operation behind ManualClock::wait_until. Holds only
/// trivially destructible members: with GCC 12, an aggregate initiation
/// handed to Asio's awaitable initiation is destroyed once too often, so an
/// owning member (a shared_ptr, an executor) would be released twice.
struct InitiateWait {
  State* state;
  Clock::TimePoint deadline;

  template <class Handler>
  void operator()(Handler&& handler) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    asio::any_io_executor executor = asio::get_associated_executor(handler);
    Waiter waiter{State::Handler(std::forward<Handler>(handler)), slot, std::move(executor)};
    // One critical section, so a concurrent advance sees the wait either
    // completed here or pending with its cancellation handler in place.
    const std::lock_guard lock(state->mutex);
    if (deadline <= state->now) {
      post_completion(std::move(waiter), {});
      return;
    }
    const State::Key key{deadline, state->next_sequence++};
    if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{state->weak_from_this(), key});
    state->waiters.emplace(key, std::move(waiter));
  }
};

}  // namespace

ManualClock::ManualClock(SystemTimePoint system_start) : state_(std::make_shared<detail::ManualClockState>()) {
  // An arbitrary steady origin, the same for every clock so runs repeat.
  state_->steady_start = TimePoint(std::chrono::hours(24));
  state_->now = state_->steady_start;
  state_->system_start = system_start;
}

ManualClock::~ManualClock() {
  std::map<State::Key, Waiter> pending;
  {
    const std::lock_guard lock(state_->mutex);
    pending.swap(state_->waiters);
  }
  // Released here without being resumed; their slots still hold a
  // CancelWait, which finds nothing to do once `state_` is gone.
}

Clock::TimePoint ManualClock::now() const {
  const std::lock_guard lock(state_->mutex);
  return state_->now;
}

Clock::SystemTimePoint ManualClock::system_now() const {
  const std::lock_guard lock(state_->mutex);
  return state_->system_start +
         std::chrono::duration_cast<SystemTimePoint::duration>(state_->now - state_->steady_start);
}

Task<WaitOutcome> ManualClock::wait_until(TimePoint deadline) {
  InitiateWait initiation{state_.get(), deadline};
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  const auto [error] =
      co_await asio::async_initiate<decltype(token), void(error_code)>(std::move(initiation), token);
  co_return error ? WaitOutcome::Cancelled : WaitOutcome::Reached;
}

std::size_t ManualClock::advance(Duration duration, const StepHook& after_each_step) {
  TimePoint target;
  {
    const std::lock_guard lock(state_->mutex);
    target = state_->now + (duration > Duration::zero() ? duration : Duration::zero());
  }
  std::size_t completed = 0;
  for (;;) {
    std::vector<Waiter> due;
    {
      const std::lock_guard lock(state_->mutex);
      if (state_->waiters.empty() || state_->waiters.begin()->first.first > target) break;
      state_->now = std::max(state_->now, state_->waiters.begin()->first.first);
      due = take_due(*state_, state_->now);
    }
    completed += due.size();
    for (auto& waiter : due) post_completion(std::move(waiter), {});
    if (after_each_step) after_each_step();
  }
  const std::lock_guard lock(state_->mutex);
  state_->now = std::max(state_->now, target);
  return completed;
}

std::optional<Clock::TimePoint> ManualClock::advance_to_next_deadline() {
  std::vector<Waiter> due;
  TimePoint reached;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->waiters.empty()) return std::nullopt;
    state_->now = std::max(state_->now, state_->waiters.begin()->first.first);
    reached = state_->now;
    due = take_due(*state_, reached);
  }
  for (auto& waiter : due) post_completion(std::move(waiter), {});
  return reached;
}

std::size_t ManualClock::pending_waits() const {
  const std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

std::optional<Clock::TimePoint> ManualClock::next_deadline() const {
  const std::lock_guard lock(state_->mutex);
  if (state_->waiters.empty()) return std::nullopt;
  return state_->waiters.begin()->first.first;
}

}  // namespace ferrule::ferrobase::support
