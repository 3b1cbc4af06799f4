// run_task.h - runs a coroutine to completion from a test.
//
//   auto result = testkit::support::run_task(store.load(address));
//   testkit::support::run_task(io, server.serve_one());   // on a shared context
//
// The task runs on the given io_context (or a fresh one) until it has
// finished, even when other work (a server, a timer) keeps the context busy.
// A task that has not finished within its safety limit ends the test with a
// failure instead of hanging it: the limit guards against hangs and says
// nothing about speed, so keep it generous.
#ifndef TESTKIT_SUPPORT_RUN_TASK_H
#define TESTKIT_SUPPORT_RUN_TASK_H

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace testkit::support {

/// How long a task may run before the test is failed.
inline constexpr std::chrono::seconds kTaskSafetyLimit{60};

/// Thrown from run_task when the task did not finish within its limit;
/// GoogleTest reports it as a failure of the running test.
class TaskDidNotFinish : public std::runtime_error {
 public:
  TaskDidNotFinish() : std::runtime_error("the task did not finish within its safety limit") {}
};

/// Runs `task` on `io` until it finishes. An exception that escapes the
/// task is rethrown here.
void run_task(boost::asio::io_context& io, ferrule::ferrobase::support::Task<void> task,
              std::chrono::milliseconds limit = kTaskSafetyLimit);

namespace detail {
/// Awaits `task` and keeps its result in `out`. Every result type goes
/// through this small adaptor and the one spawn of run_task(Task<void>), so
/// a test file that runs tasks of many types compiles the spawn machinery
/// once instead of once per type.
template <class T>
ferrule::ferrobase::support::Task<void> keep_result(ferrule::ferrobase::support::Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}
}  // namespace detail

/// Runs `task` on `io` until it finishes and returns its result. An
/// exception that escapes the task is rethrown here.
template <class T>
T run_task(boost::asio::io_context& io, ferrule::ferrobase::support::Task<T> task,
           std::chrono::milliseconds limit = kTaskSafetyLimit) {
  std::optional<T> result;
  run_task(io, detail::keep_result(std::move(task), &result), limit);
  return std::move(*result);
}

/// Runs `task` on a fresh io_context of its own.
template <class T>
T run_task(ferrule::ferrobase::support::Task<T> task, std::chrono::milliseconds limit = kTaskSafetyLimit) {
  boost::asio::io_context io;
  return run_task(io, std::move(task), limit);
}

}  // namespace testkit::support

#endif  // TESTKIT_SUPPORT_RUN_TASK_H
