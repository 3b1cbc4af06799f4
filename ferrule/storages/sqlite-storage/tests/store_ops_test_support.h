// store_ops_test_support.h - drives the store's coroutines from tests: a
// keyed store on a real file, a second connection that holds its write lock.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_TESTS_STORE_OPS_TEST_SUPPORT_H
#define FERRULE_STORAGES_SQLITE_STORAGE_TESTS_STORE_OPS_TEST_SUPPORT_H

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/sqlite_store.h"
#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"
#include "testkit/support/run_task.h"

namespace ferrule::storages::sqlite_storage::testing {

using testkit::support::run_task;

inline sqlite_store::SqliteStoreConfig file_config(const std::filesystem::path& file, std::int32_t device_id = 1) {
  sqlite_store::SqliteStoreConfig config;
  config.path = file.string();
  config.key = test_key();
  config.device_id = device_id;
  return config;
}

inline std::shared_ptr<sqlite_store::SqliteStore> open_store(asio::io_context& io,
                                                             const sqlite_store::SqliteStoreConfig& config,
                                                             sqlite_store::StoreRuntime runtime = {}) {
  auto store = run_task(io, sqlite_store::SqliteStore::open(config, std::move(runtime)));
  EXPECT_TRUE(store) << (store ? "" : store.error().to_string());
  return store ? *store : nullptr;
}

/// A second connection to the store's file that takes its write lock with
/// BEGIN IMMEDIATE and holds it until unlock().
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& file) : conn_(sqlite::Connection::open(file).value()) {
    EXPECT_TRUE(conn_.key(test_key().bytes));
  }
  ~LockHolder() {
    if (conn_.in_transaction()) (void)conn_.execute("ROLLBACK");
  }
  void lock() { ASSERT_TRUE(conn_.execute("BEGIN IMMEDIATE")); }
  void unlock() { ASSERT_TRUE(conn_.execute("ROLLBACK")); }
  [[nodiscard]] bool locked() const { return conn_.in_transaction(); }

 private:
  sqlite::Connection conn_;
};

/// The display text of the error a StoreError carries (its source).
inline std::string source_text(const ferrule::ferrobase::store_backend::StoreError& error) {
  const auto* source = error.source();
  return source != nullptr ? source->to_string() : std::string();
}

/// A commit barrier that only counts how often the store awaited it.
class CountingBarrier final : public ferrule::ferrobase::store_backend::CommitBarrier {
 public:
  ferrule::ferrobase::store_backend::StoreTask<void> wait() override {
    ++waits;
    co_return ferrule::ferrobase::store_backend::StoreResult<void>{};
  }
  std::atomic<int> waits = 0;
};

/// A retry wait for StoreRuntime that takes no time: it records each delay
/// the store asks for in `delays` and runs `on_wait` (when set) in its
/// place, so a test can release a lock exactly between two attempts.
inline std::function<std::chrono::nanoseconds(std::uint64_t)> recording_retry_wait(
    std::vector<std::uint64_t>& delays, std::function<void()>& on_wait) {
  return [&delays, &on_wait](std::uint64_t delay_ms) {
    delays.push_back(delay_ms);
    if (on_wait) on_wait();
    return std::chrono::nanoseconds::zero();
  };
}

}  // namespace ferrule::storages::sqlite_storage::testing

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_TESTS_STORE_OPS_TEST_SUPPORT_H
