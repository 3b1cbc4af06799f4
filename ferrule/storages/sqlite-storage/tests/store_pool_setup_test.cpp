// Opening the store's pool against a real SQLCipher file: a new file ends
// up in WAL mode with every migration applied once, incremental vacuuming
// is requested only for a file without pages and only when asked, a wrong
// key is refused without touching the file, and the device row's save is a
// durable commit.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/shared/durable_commit.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/support/file_io.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;
using sqlite_store::SqliteStore;
using sqlite_store::SqliteStoreConfig;

/// The number of embedded migrations.
constexpr std::size_t kMigrationCount = 32;

/// The text of every statement the store's connections start, in order.
class Statements {
 public:
  [[nodiscard]] std::shared_ptr<const shared::Instrumentation> hook() {
    return std::make_shared<const shared::Instrumentation>([this](const shared::StatementEvent& event) {
      if (event.kind == shared::StatementEvent::Kind::FinishQuery) return;
      const std::lock_guard lock(mutex_);
      texts_.emplace_back(event.diagnostic.substr(0, event.diagnostic.find(" -- binds:")));
    });
  }
  [[nodiscard]] std::vector<std::string> texts() {
    const std::lock_guard lock(mutex_);
    return texts_;
  }
  [[nodiscard]] bool saw(const std::string& text) {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    texts_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

class StorePoolSetup : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path db() const { return folder_.path() / "session.db"; }

  [[nodiscard]] SqliteStoreConfig config(bool vacuum) {
    SqliteStoreConfig config = file_config(db());
    config.incremental_vacuum = vacuum;
    config.busy_timeout = std::chrono::milliseconds(50);
    config.connection_timeout = std::chrono::milliseconds(300);
    config.instrumentation = statements_.hook();
    return config;
  }

  std::int64_t auto_vacuum(sqlite_store::StorePools& pools) {
    auto conn = pools.write_pool->get();
    EXPECT_TRUE(conn);
    return query_int(**conn, "PRAGMA auto_vacuum");
  }

  TempDir folder_;
  Statements statements_;
};

TEST_F(StorePoolSetup, ANewFileGetsIncrementalVacuumWalAndEveryMigrationOnceOnly) {
  {
    auto pools = sqlite_store::open_store_pool(config(/*vacuum=*/true));
    ASSERT_TRUE(pools) << pools.error().to_string();
    EXPECT_EQ(pools->journal_mode, "wal");
    EXPECT_EQ(pools->applied_migrations.size(), kMigrationCount);
    EXPECT_EQ(auto_vacuum(*pools), 2) << "incremental";
  }
  auto again = sqlite_store::open_store_pool(config(/*vacuum=*/true));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->applied_migrations.empty()) << "an up-to-date file applies no migration";
  EXPECT_EQ(again->journal_mode, "wal");
  // The mode is the file's, not the connection's: a plain connection sees it.
  auto raw = open_keyed(db());
  EXPECT_EQ(query_text(raw, "PRAGMA journal_mode"), "wal");
}

TEST_F(StorePoolSetup, AFileWithPagesKeepsItsVacuumModeWhateverTheFlag) {
  ASSERT_TRUE(sqlite_store::open_store_pool(config(/*vacuum=*/false)));
  statements_.clear();
  auto pools = sqlite_store::open_store_pool(config(/*vacuum=*/true));
  ASSERT_TRUE(pools);
  EXPECT_TRUE(statements_.saw("PRAGMA page_count;")) << "the flag makes it look";
  EXPECT_FALSE(statements_.saw("PRAGMA auto_vacuum = INCREMENTAL;"));
  EXPECT_EQ(auto_vacuum(*pools), 0);
}

TEST_F(StorePoolSetup, WithoutTheFlagThePageCountIsNotEvenRead) {
  auto pools = sqlite_store::open_store_pool(config(/*vacuum=*/false));
  ASSERT_TRUE(pools);
  EXPECT_FALSE(statements_.saw("PRAGMA page_count;"));
  EXPECT_FALSE(statements_.saw("PRAGMA auto_vacuum = INCREMENTAL;"));
  EXPECT_TRUE(statements_.saw("PRAGMA journal_mode = WAL;"));
  EXPECT_EQ(auto_vacuum(*pools), 0);
}

TEST_F(StorePoolSetup, AWrongKeyIsRefusedAndTheFileIsLeftAsItWas) {
  {
    asio::io_context io;
    auto store = open_store(io, file_config(db()));
    ASSERT_TRUE(store);
    ASSERT_TRUE(run_task(io, store->session_write("a@u.zaravuzu.net.0", Bytes{1, 2, 3})));
  }
  const auto before = testkit::support::read_file(db());
  const bool wal_before = std::filesystem::exists(db().string() + "-wal");

  auto wrong = config(/*vacuum=*/true);
  wrong.key = test_key(/*fill=*/99);
  const auto refused = sqlite_store::open_store_pool(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StoreError::Kind::Database);
  EXPECT_EQ(source_text(refused.error()), "file is not a database");

  EXPECT_EQ(testkit::support::read_file(db()), before) << "not one byte of the file changed";
  EXPECT_EQ(std::filesystem::exists(db().string() + "-wal"), wal_before);
  asio::io_context io;
  auto store = open_store(io, file_config(db()));
  ASSERT_TRUE(store) << "the right key still opens it";
  EXPECT_TRUE(*run_task(io, store->has_session("a@u.zaravuzu.net.0")));
}

TEST_F(StorePoolSetup, TheDeviceRowIsSavedWithTheWalSyncedAndTheLevelPutBack) {
  asio::io_context io;
  auto store_config = config(/*vacuum=*/false);
  auto store = open_store(io, store_config);
  ASSERT_TRUE(store);
  ASSERT_TRUE(run_task(io, store->create_new_device()));
  ferrule::ferrobase::support::ManualClock clock;
  auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  auto device = ferrule::ferrobase::store::device::Device::create(random, clock);
  device.push_name = "Kim";
  statements_.clear();

  ASSERT_TRUE(run_task(io, store->save_device_data(device)));

  const auto texts = statements_.texts();
  const auto raise = std::find(texts.begin(), texts.end(), "PRAGMA synchronous = FULL");
  ASSERT_NE(raise, texts.end()) << "the save raises the connection to FULL";
  const auto write = std::find_if(raise, texts.end(), [](const std::string& text) {
    return text.find("`device`") != std::string::npos || text.find(" device") != std::string::npos;
  });
  ASSERT_NE(write, texts.end()) << "the row is written while the level is FULL";
  const auto restore = std::find(write, texts.end(), "PRAGMA synchronous = NORMAL");
  EXPECT_NE(restore, texts.end()) << "and the earlier level is put back";
  const auto loaded = run_task(io, store->load_device_data());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->push_name, "Kim");
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
