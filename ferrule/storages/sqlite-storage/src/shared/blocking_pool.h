// blocking_pool.h - the threads on which the store runs its database work,
// so that no SQLite call runs on an async runtime thread.
//
// A plain queue with parked workers: submit() wakes a parked worker only when
// no awake worker is there to take the job. A worker that has just finished
// a job stays awake for a few tens of microseconds, spinning on the queue,
// because store operations come in bursts (a received message is several of
// them, one after the other): the next job then costs no wake-up. The spin
// is bounded, follows a job, and stops after a few spins in a row that found
// nothing (support/spin_advisor.h), so an idle pool never burns a core.
//
// Jobs are started with run_blocking() (detail/blocking_job.h).
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_BLOCKING_POOL_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_BLOCKING_POOL_H

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ferrule::storages::sqlite_storage::shared {

/// The store's own pool rather than asio::thread_pool: it runs every job
/// already queued before its threads are joined, so a write handed to it is
/// never dropped at shutdown (asio::thread_pool::stop abandons queued work).
/// With its awake workers and run_blocking()'s polling completion, a hop
/// to it and back costs a fraction of Asio's, which wakes a thread each way
/// (store_runner_bench: BM_Handoff against BM_Handoff_AsioThreadPool, in
/// the same run).
class BlockingPool {
 public:
  /// A pool of `threads` threads (at least 1).
  [[nodiscard]] static std::shared_ptr<BlockingPool> create(std::size_t threads);
  /// Runs the jobs already submitted, then joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  using Job = std::move_only_function<void()>;
  /// Queues `job`; one worker runs it. Jobs must not throw (run_blocking
  /// catches what its job throws). Thread-safe.
  void submit(Job job);

  /// Workers asleep waiting for a job (for tests and diagnostics).
  [[nodiscard]] std::size_t parked_workers() const;

 private:
  struct State;
  explicit BlockingPool(std::size_t threads);

  /// Shared with the workers, so that a worker that outlives the pool (the
  /// last owner let go of it inside a job) still has its queue.
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace ferrule::storages::sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_BLOCKING_POOL_H
