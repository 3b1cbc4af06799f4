// blocking.h - runs synchronous work on the runtime's blocking pool and
// hands its result back to the waiting task.
//
//   auto size = co_await blocking(runtime, [path] { return file_size(path); });
//   if (!size) log("{}", size.error().message());   // the job never produced a value
//
// The job runs on a pool thread while the task waits; it must own what it
// uses (capture by value) and touch nothing of the task. Its result, errors
// included, comes back unchanged. When the job ends without a result (the
// pool shut down before running it, or the job threw), the waiting task
// gets TaskResultMissing instead of waiting forever; a thrown exception
// never leaves the pool thread.
//
//   co_await spawn_blocking(runtime, [db] { db->checkpoint(); });   // no result
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_BLOCKING_H
#define FERRULE_FERROBASE_SRC_RUNTIME_BLOCKING_H

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"

namespace ferrule::ferrobase::runtime {

/// A spawned task or blocking job ended without handing back its result.
struct TaskResultMissing {
  /// "spawned task did not produce a result (panic or runtime shutdown)".
  [[nodiscard]] std::string message() const;
  /// "TaskResultMissing".
  [[nodiscard]] std::string debug_string() const;
  friend bool operator==(TaskResultMissing, TaskResultMissing) = default;
};

namespace detail {
/// Logs an exception a blocking job threw (the job's result is then missing).
void note_blocking_job_failure(std::exception_ptr failure) noexcept;
}  // namespace detail

/// Runs `job` on `runtime`'s blocking pool; its value, or TaskResultMissing
/// when it was dropped unrun, threw, or the wait was cancelled.
template <class Job, class R = std::invoke_result_t<Job&>>
  requires(!std::is_void_v<R>)
[[nodiscard]] support::Task<std::expected<R, TaskResultMissing>> blocking(std::shared_ptr<AsyncRuntime> runtime,
                                                                         Job job) {
  auto [sender, receiver] = make_one_shot<R>(runtime->executor());
  runtime->submit_blocking([job = std::move(job), sender = std::move(sender)]() mutable {
    try {
      static_cast<void>(sender.send(job()));
    } catch (...) {
      detail::note_blocking_job_failure(std::current_exception());
    }
  });
  const auto outcome = co_await receiver.wait();
  static_cast<void>(outcome);
  auto value = receiver.take();
  if (!value) co_return std::unexpected(TaskResultMissing{});
  co_return std::move(*value);
}

/// Runs `job` on `runtime`'s blocking pool and ends once it has finished.
/// A job that throws, or that the pool drops unrun, ends the wait all the
/// same: the failure is logged and dropped.
[[nodiscard]] support::Task<void> spawn_blocking(std::shared_ptr<AsyncRuntime> runtime, BlockingJob job);

}  // namespace ferrule::ferrobase::runtime

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_BLOCKING_H
