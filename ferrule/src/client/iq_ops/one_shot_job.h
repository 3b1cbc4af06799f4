// one_shot_job.h - the waiting side of a job on the runtime's blocking
// pool: the job runs apart from its caller and hands back exactly one
// result through a one-shot channel.
//
//   auto key = co_await iq_ops::run_one_shot(runtime, [wrapped, code] { return unwrap(wrapped, code); });
//   if (!key) return fail(key.error().message());   // the job never delivered
//
// The job owns its inputs (capture by value) and releases them when it
// ends, delivered or not. When the caller is gone before the job ends, the
// job still runs to its end and its result is dropped without a report.
// A job that ends without delivering (it failed, or the pool shut down
// before running it) fails the wait with BlockingJobFailed.
#ifndef FERRULE_SRC_CLIENT_IQ_OPS_ONE_SHOT_JOB_H
#define FERRULE_SRC_CLIENT_IQ_OPS_ONE_SHOT_JOB_H

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "ferrule/ferrobase/src/runtime/blocking.h"

namespace ferrule::client::iq_ops {

/// A one-shot job ended without handing back its result.
struct BlockingJobFailed {
  /// "blocking task failed to complete (closure panic or runtime shutdown)".
  [[nodiscard]] std::string message() const;
  /// "BlockingJobFailed".
  [[nodiscard]] std::string debug_string() const;
  friend bool operator==(BlockingJobFailed, BlockingJobFailed) = default;
};

/// Runs `job` on `runtime`'s blocking pool and waits for its one result.
template <class Job, class R = std::invoke_result_t<Job&>>
  requires(!std::is_void_v<R>)
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<R, BlockingJobFailed>> run_one_shot(
    std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime, Job job) {
  auto waiting = ferrule::ferrobase::runtime::blocking(std::move(runtime), std::move(job));
  auto delivered = co_await std::move(waiting);
  if (!delivered) co_return std::unexpected(BlockingJobFailed{});
  co_return std::move(*delivered);
}

}  // namespace ferrule::client::iq_ops

#endif  // FERRULE_SRC_CLIENT_IQ_OPS_ONE_SHOT_JOB_H
