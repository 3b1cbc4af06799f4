// store_ops_test_support.h - drives the store's coroutines from tests: a
// keyed store on a real file, a second connection that holds its write lock.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_TESTS_STORE_OPS_TEST_SUPPORT_H
#define FERRULE_STORAGES_SQLITE_STORAGE_TESTS_STORE_OPS_TEST_SUPPORT_H

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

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

}  // namespace ferrule::storages::sqlite_storage::testing

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_TESTS_STORE_OPS_TEST_SUPPORT_H
