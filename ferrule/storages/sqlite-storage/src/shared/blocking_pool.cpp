#include "ferrule/storages/sqlite-storage/src/shared/blocking_pool.h"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>

namespace ferrule_sqlite_storage::shared {

BlockingPool::BlockingPool(std::size_t threads)
    : pool_(std::make_unique<boost::asio::thread_pool>(std::max<std::size_t>(threads, 1))) {}

BlockingPool::~BlockingPool() { pool_->join(); }

std::shared_ptr<BlockingPool> BlockingPool::create(std::size_t threads) {
  return std::shared_ptr<BlockingPool>(new BlockingPool(threads));
}

}  // namespace ferrule_sqlite_storage::shared
