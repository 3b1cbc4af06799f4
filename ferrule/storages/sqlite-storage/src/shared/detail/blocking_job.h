// blocking_job.h - runs one blocking job on the store's blocking pool and
// resumes the awaiting coroutine on its own executor with the outcome.
//
//   auto job = run_blocking(pool, [conn]() { return work(conn); });
//   ORVO_CO_TRY(value, co_await std::move(job));
//
// A job that throws is a failed job: StoreError::Database carrying
// "blocking job panicked: {what}". A started job always runs to its end; if
// the awaiting side is gone by then, its outcome is dropped.
// Internal to the store library.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DETAIL_BLOCKING_JOB_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DETAIL_BLOCKING_JOB_H

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/storages/sqlite-storage/src/shared/blocking_pool.h"
#include "ferrule/storages/sqlite-storage/src/shared/detail/job_completion.h"

namespace ferrule::storages::sqlite_storage::shared {

/// StoreError::Database carrying the failure of a blocking job.
[[nodiscard]] inline ferrule::ferrobase::store_backend::StoreError job_failed(const std::string& what) {
  return ferrule::ferrobase::store_backend::StoreError::database(
      ferrule::ferrobase::store_backend::make_text_error("blocking job panicked: " + what, "JoinError"));
}

/// The job's outcome; a job that throws is a failed job.
template <class Fn>
[[nodiscard]] ferrule::ferrobase::store_backend::StoreResult<std::invoke_result_t<Fn&>> run_job(Fn& job) noexcept {
  using Value = std::invoke_result_t<Fn&>;
  try {
    if constexpr (std::is_void_v<Value>) {
      job();
      return {};
    } else {
      return job();
    }
  } catch (const std::exception& error) {
    return std::unexpected(job_failed(error.what()));
  } catch (...) {
    return std::unexpected(job_failed("unknown exception"));
  }
}

/// Runs `fn` on `pool` and completes with its outcome on the awaiting
/// coroutine's executor. The outcome is picked up as job_completion.h says:
/// a short job costs no wake-up of the awaiting thread.
template <class Fn>
[[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::store_backend::StoreResult<std::invoke_result_t<Fn&>>> run_blocking(
    std::shared_ptr<BlockingPool> pool, Fn fn) {
  using Outcome = ferrule::ferrobase::store_backend::StoreResult<std::invoke_result_t<Fn&>>;
  auto slot = std::make_shared<detail::JobSlot<Outcome>>();
  pool->submit([slot, job = std::move(fn)]() mutable {
    slot->outcome.emplace(run_job(job));
    // The job's captures (connections, permits) are released here, on the
    // blocking thread, before the awaiting side resumes.
    { [[maybe_unused]] auto finished = std::move(job); }
    slot->completion.finish();
  });
  auto waiting = slot->completion.wait();
  co_await std::move(waiting);
  co_return std::move(*slot->outcome);
}

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_DETAIL_BLOCKING_JOB_H
