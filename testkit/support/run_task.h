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

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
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

namespace detail {
/// Runs `io` until `finished` is set; throws TaskDidNotFinish after `limit`.
void run_until(boost::asio::io_context& io, const bool& finished, std::chrono::milliseconds limit);
}  // namespace detail

/// Runs `task` on `io` until it finishes and returns its result. An
/// exception that escapes the task is rethrown here.
template <class T>
T run_task(boost::asio::io_context& io, ferrule::ferrobase::support::Task<T> task,
           std::chrono::milliseconds limit = kTaskSafetyLimit) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool finished = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result.emplace(std::move(value));
    finished = true;
  });
  detail::run_until(io, finished, limit);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void run_task(boost::asio::io_context& io, ferrule::ferrobase::support::Task<void> task,
                     std::chrono::milliseconds limit = kTaskSafetyLimit) {
  std::exception_ptr failure;
  bool finished = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error) {
    failure = error;
    finished = true;
  });
  detail::run_until(io, finished, limit);
  if (failure) std::rethrow_exception(failure);
}

/// Runs `task` on a fresh io_context of its own.
template <class T>
T run_task(ferrule::ferrobase::support::Task<T> task, std::chrono::milliseconds limit = kTaskSafetyLimit) {
  boost::asio::io_context io;
  return run_task(io, std::move(task), limit);
}

}  // namespace testkit::support

#endif  // TESTKIT_SUPPORT_RUN_TASK_H
