// store_test_support.h - a test key, keyed connections and a log capture
// for the store's tests.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_TESTS_STORE_TEST_SUPPORT_H
#define FERRULE_STORAGES_SQLITE_STORAGE_TESTS_STORE_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/storages/sqlite-storage/sqlite/connection.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/migrations.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_config.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::storages::sqlite_storage::testing {

inline sqlite_store::StoreKey test_key(unsigned char fill = 7) {
  sqlite_store::StoreKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = std::byte(fill + i);
  return key;
}

using testkit::support::TempDir;

/// A keyed connection with no PRAGMA batch (the migrations' own view).
inline shared::StoreConnection open_keyed(const std::filesystem::path& path,
                                          const sqlite_store::StoreKey& key = test_key()) {
  auto conn = sqlite::Connection::open(path);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->key(key.bytes));
  return shared::StoreConnection(std::move(*conn));
}

/// The single integer a query answers.
inline std::int64_t query_int(shared::StoreConnection& conn, const std::string& sql) {
  auto row = conn.load_first<std::int64_t>(shared::Sql{sql, shared::Sql::kFresh}, {},
                                           [](shared::RowReader& r) { return r.i64(); });
  EXPECT_TRUE(row) << sql << ": " << (row ? "" : row.error().to_string());
  return row && *row ? **row : -1;
}

inline std::string query_text(shared::StoreConnection& conn, const std::string& sql) {
  auto row = conn.load_first<std::string>(shared::Sql{sql, shared::Sql::kFresh}, {},
                                          [](shared::RowReader& r) { return r.text(); });
  EXPECT_TRUE(row) << sql << ": " << (row ? "" : row.error().to_string());
  return row && *row ? **row : std::string();
}

inline void exec(shared::StoreConnection& conn, const std::string& sql) {
  auto done = conn.raw().execute(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

/// A private in-memory database at the current schema.
inline shared::StoreConnection migrated_memory() {
  auto conn = sqlite::Connection::open_memory();
  EXPECT_TRUE(conn);
  shared::StoreConnection store(std::move(*conn));
  EXPECT_TRUE(sqlite_store::apply_pending_migrations(store));
  return store;
}

inline ferrule::ferrobase::store_backend::Bytes bytes(std::initializer_list<int> values) {
  ferrule::ferrobase::store_backend::Bytes out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

/// Unwraps a result that the test expects to hold a value.
template <class T>
T must(shared::QueryResult<T> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
  if constexpr (!std::is_void_v<T>) {
    if (!result) return T{};
    return std::move(*result);
  }
}

/// Collects what the store logs while it lives.
class StoreLogCapture {
 public:
  StoreLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    logger_ = ferrule::ferrobase::support::logger_for("ferrule_sqlite_storage::sqlite_store");
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~StoreLogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(sink_));
  }
  [[nodiscard]] std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

/// The number of error-level lines `log` holds.
inline std::size_t error_lines(const StoreLogCapture& log) {
  std::size_t count = 0;
  for (const auto& line : log.lines()) count += line.starts_with("error") ? 1 : 0;
  return count;
}

}  // namespace ferrule::storages::sqlite_storage::testing

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_TESTS_STORE_TEST_SUPPORT_H
