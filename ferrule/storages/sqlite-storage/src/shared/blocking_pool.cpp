#include "ferrule/storages/sqlite-storage/src/shared/blocking_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "ferrule/ferrobase/support/spin_advisor.h"

namespace ferrule::storages::sqlite_storage::shared {

namespace {

using Clock = std::chrono::steady_clock;
using ferrule::ferrobase::support::cpu_relax;
using ferrule::ferrobase::support::SpinAdvisor;

/// How long a worker that has just run a job looks for the next one before
/// it parks: longer than the gap between the jobs of a burst (the awaiting
/// task resuming, building its next operation and submitting it).
constexpr std::chrono::microseconds kWorkerSpin{50};

/// Pauses between two readings of the clock while a worker spins.
constexpr int kSpinsPerClockCheck = 64;

}  // namespace

struct BlockingPool::State {
  /// Takes the next job; false once the pool stops and the queue is empty.
  /// A worker that finds the queue empty spins a while first when `advisor`
  /// says so, then parks.
  [[nodiscard]] bool next(Job& job, SpinAdvisor& advisor) {
    if (queued.load(std::memory_order_relaxed) == 0 && advisor.should_spin()) {
      if (spin_for_job()) {
        advisor.on_hit();
      } else {
        advisor.on_miss();
      }
    }
    std::unique_lock lock(mutex);
    if (jobs.empty() && !stopping) {
      ++parked;
      wake.wait(lock, [this] { return !jobs.empty() || stopping; });
      --parked;
    }
    if (jobs.empty()) return false;  // stopping, nothing left
    job = std::move(jobs.front());
    jobs.pop_front();
    queued.store(jobs.size(), std::memory_order_relaxed);
    return true;
  }

  /// Spins until a job is queued or the spin time is over; true when a job
  /// came. The worker counts as awake meanwhile, so submit() wakes nobody
  /// for the job it is about to take.
  [[nodiscard]] bool spin_for_job() {
    spinning.fetch_add(1, std::memory_order_relaxed);
    const auto end = Clock::now() + kWorkerSpin;
    bool found = false;
    for (int spins = 1;; ++spins) {
      if (queued.load(std::memory_order_acquire) > 0) {
        found = true;
        break;
      }
      cpu_relax();
      if (spins % kSpinsPerClockCheck == 0 && Clock::now() >= end) break;
    }
    // Before the lock of next(): a submit() that takes the lock after this
    // sees the worker as no longer awake and wakes a parked one.
    spinning.fetch_sub(1, std::memory_order_relaxed);
    return found;
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  /// jobs.size(), for the spinning workers (written under `mutex`).
  std::atomic<std::size_t> queued = 0;
  /// Workers spinning for a job (outside `mutex`).
  std::atomic<std::size_t> spinning = 0;
  std::size_t parked = 0;  ///< workers waiting on `wake` (under `mutex`)
  bool stopping = false;
};

BlockingPool::BlockingPool(std::size_t threads) : state_(std::make_shared<State>()) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([state = state_] {
      SpinAdvisor advisor;
      Job job;
      while (state->next(job, advisor)) {
        job();
        job = nullptr;  // captures (connections, permits) go before the next wait
      }
    });
  }
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (auto& thread : threads_) {
    // The last owner may let go of the pool inside one of its own jobs: that
    // worker finishes on its own, holding the queue.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

std::shared_ptr<BlockingPool> BlockingPool::create(std::size_t threads) {
  return std::shared_ptr<BlockingPool>(new BlockingPool(threads));
}

void BlockingPool::submit(Job job) {
  // A job may drop the last handle of its pool, and a spinning worker can
  // take it before this call returns: hold the shared state, never `this`,
  // once the job is queued.
  const std::shared_ptr<State> state = state_;
  bool wake = false;
  {
    std::lock_guard lock(state->mutex);
    state->jobs.push_back(std::move(job));
    const std::size_t queued = state->jobs.size();
    state->queued.store(queued, std::memory_order_release);
    // Each awake (spinning) worker takes one queued job; a parked one is
    // woken only for the jobs beyond those.
    wake = state->parked > 0 && queued > state->spinning.load(std::memory_order_relaxed);
  }
  if (wake) state->wake.notify_one();
}

std::size_t BlockingPool::parked_workers() const {
  std::lock_guard lock(state_->mutex);
  return state_->parked;
}

}  // namespace ferrule::storages::sqlite_storage::shared
