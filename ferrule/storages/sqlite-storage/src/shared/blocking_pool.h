// blocking_pool.h - the thread pool on which the store runs its database
// work, so that no SQLite call runs on an async runtime thread.
//
// Jobs are started with run_blocking() (detail/blocking_job.h).
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_BLOCKING_POOL_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_BLOCKING_POOL_H

#include <cstddef>
#include <memory>

namespace boost::asio {
class thread_pool;
}

namespace ferrule_sqlite_storage::shared {

class BlockingPool {
 public:
  /// A pool of `threads` threads (at least 1).
  [[nodiscard]] static std::shared_ptr<BlockingPool> create(std::size_t threads);
  /// Waits for the queued jobs and joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  [[nodiscard]] boost::asio::thread_pool& pool() { return *pool_; }

 private:
  explicit BlockingPool(std::size_t threads);
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace ferrule_sqlite_storage::shared

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SHARED_BLOCKING_POOL_H
