// blocking.h - runs synchronous work on the runtime's blocking pool and
// hands its result back to the waiting task.
//
//   auto size = co_await blocking(runtime, [path] { return file_size(path); });
//   if (!size) log("{}", size.error().message());   // the job never produced a value
//
// The job runs on a pool thread while the task waits; it must own what it
// uses (capture by value) and touch nothing of the task. Its result, errors
// included, comes back unchanged. When the job ends without a result (the
// pool shut down before running it), the waiting task gets
// TaskResultMissing instead of waiting forever.
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_BLOCKING_H
#define FERRULE_FERROBASE_SRC_RUNTIME_BLOCKING_H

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

/// Runs `job` on `runtime`'s blocking pool; its value, or TaskResultMissing
/// when it was dropped unrun or the wait was cancelled.
template <class Job, class R = std::invoke_result_t<Job&>>
  requires(!std::is_void_v<R>)
[[nodiscard]] support::Task<std::expected<R, TaskResultMissing>> blocking(std::shared_ptr<AsyncRuntime> runtime,
                                                                         Job job) {
  auto [sender, receiver] = make_one_shot<R>(runtime->executor());
  runtime->submit_blocking([job = std::move(job), sender = std::move(sender)]() mutable {
    static_cast<void>(sender.send(job()));
  });
  const auto outcome = co_await receiver.wait();
  static_cast<void>(outcome);
  auto value = receiver.take();
  if (!value) co_return std::unexpected(TaskResultMissing{});
  co_return std::move(*value);
}

}  // namespace ferrule::ferrobase::runtime

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_BLOCKING_H
