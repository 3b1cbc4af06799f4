// job_completion.h - where a blocking job leaves its outcome and the
// coroutine that awaits it picks it up.
//
// The job stores its outcome and calls finish(); the awaiting coroutine
// co_awaits wait(). While the job runs, wait() first looks for the outcome
// between the runtime's other handlers (it yields with a post, so other
// tasks keep running) for a few tens of microseconds: a single-row store
// operation is done by then, and its result is taken without waking the
// runtime's thread, which would otherwise have gone to sleep. Only when the
// job takes longer does the coroutine suspend until the job posts its
// resumption. The polling stops after a few misses in a row
// (support/spin_advisor.h), so long jobs do not make their runtime poll each time.
//
// Internal to the store library.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DETAIL_JOB_COMPLETION_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DETAIL_JOB_COMPLETION_H

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::storages::sqlite_storage::shared::detail {

class JobCompletion {
 public:
  JobCompletion() = default;
  JobCompletion(const JobCompletion&) = delete;
  JobCompletion& operator=(const JobCompletion&) = delete;

  /// Job side, once, after the outcome is stored: makes it visible to the
  /// awaiting side and resumes that side when it sleeps. Any thread.
  void finish() noexcept;
  /// Awaiting side, once: completes on the awaiting coroutine's executor
  /// after finish() has run. The object must live until it completes.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> wait();

 private:
  enum State : int { kRunning, kFinished, kSleeping };
  /// Resumes the awaiting coroutine on its executor (set before kSleeping).
  std::move_only_function<void()> resume_;
  std::atomic<int> state_ = kRunning;
};

/// A job's outcome slot next to its completion.
template <class Outcome>
struct JobSlot {
  JobCompletion completion;
  std::optional<Outcome> outcome;
};

}  // namespace ferrule::storages::sqlite_storage::shared::detail

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DETAIL_JOB_COMPLETION_H
