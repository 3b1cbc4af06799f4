// with_timeout.h - limits any wait of the client by a duration.
//
//   auto answer = co_await with_timeout(runtime, std::chrono::seconds(75), wait_for_answer());
//   if (!answer) return IqError::timeout();        // the duration passed first
//
// The task and a sleep of the runtime race. When the task ends first its
// value is returned and the sleep is cancelled. When the sleep ends first
// the task is cancelled (its awaited operation ends early and its clean-up
// runs then, before with_timeout returns) and the result is TimedOut. On a
// single-threaded executor the winner is whichever completion the executor
// runs first; a caller that must prefer a value ready at the same moment
// checks for it after a time-out (the IQ wait does).
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_WITH_TIMEOUT_H
#define FERRULE_FERROBASE_SRC_RUNTIME_WITH_TIMEOUT_H

#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"

namespace ferrule::ferrobase::runtime {

/// The duration passed before the task ended.
struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

namespace detail {
/// Runs `body` against a sleep of `duration`: true when the body ended
/// first, false when the sleep did (the body was cancelled and has ended).
[[nodiscard]] support::Task<bool> finishes_within(std::shared_ptr<AsyncRuntime> runtime, Duration duration,
                                                  support::Task<void> body);

template <class T>
support::Task<void> store_result(support::Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}
}  // namespace detail

/// `task`'s value, or TimedOut when `duration` passed first (the task is
/// then cancelled and has finished its clean-up).
template <class T>
[[nodiscard]] support::Task<std::expected<T, TimedOut>> with_timeout(std::shared_ptr<AsyncRuntime> runtime,
                                                                    Duration duration, support::Task<T> task) {
  std::optional<T> value;
  const bool finished = co_await detail::finishes_within(std::move(runtime), duration,
                                                          detail::store_result(std::move(task), &value));
  if (!finished || !value) co_return std::unexpected(TimedOut{});
  co_return std::move(*value);
}

/// with_timeout for a task without a value: true when it ended in time.
[[nodiscard]] inline support::Task<bool> with_timeout(std::shared_ptr<AsyncRuntime> runtime, Duration duration,
                                                      support::Task<void> task) {
  return detail::finishes_within(std::move(runtime), duration, std::move(task));
}

}  // namespace ferrule::ferrobase::runtime

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_WITH_TIMEOUT_H
