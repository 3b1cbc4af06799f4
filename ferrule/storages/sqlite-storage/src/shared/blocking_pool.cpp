#include "ferrule/storages/sqlite-storage/src/shared/blocking_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace ferrule::storages::sqlite_storage::shared {

struct BlockingPool::State {
  /// Takes the next job; false once the pool stops and the queue is empty.
  [[nodiscard]] bool next(Job& job) {
    std::unique_lock lock(mutex);
    if (jobs.empty() && !stopping) {
      ++parked;
      wake.wait(lock, [this] { return !jobs.empty() || stopping; });
      --parked;
    }
    if (jobs.empty()) return false;  // stopping, nothing left
    job = std::move(jobs.front());
    jobs.pop_front();
    return true;
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::size_t parked = 0;  ///< workers waiting on `wake` (under `mutex`)
  bool stopping = false;
};

BlockingPool::BlockingPool(std::size_t threads) : state_(std::make_shared<State>()) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([state = state_] {
      Job job;
      while (state->next(job)) {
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
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
    wake = state_->parked > 0;
  }
  if (wake) state_->wake.notify_one();
}

}  // namespace ferrule::storages::sqlite_storage::shared
