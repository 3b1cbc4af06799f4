// Opening the store: the path forms it accepts, the ones it refuses before
// anything touches the disk, and the file each form names.
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/maintenance.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;
using sqlite_store::SqliteStore;

constexpr std::string_view kInvalid = "store configuration is invalid: ";

/// The names in `folder`, sorted.
std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

class StoreOpenTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string file(std::string_view name = "session.db") const {
    return (folder_.path() / name).string();
  }

  TempDir folder_;
  asio::io_context io_;
};

TEST_F(StoreOpenTest, RefusedPathsFailWithTheirReasonAndTouchNoFile) {
  const std::string db = file();
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {":memory:", "Snapshot not supported for in-memory databases"},
      {"sqlite://:memory:", "Snapshot not supported for in-memory databases"},
      {"sqlite://sqlite://:memory:?cache=shared", "Snapshot not supported for in-memory databases"},
      {"file::memory:", "Snapshot not supported for in-memory databases"},
      {"file:" + db + "?mode=memory", "Snapshot not supported for in-memory databases"},
      {"", "the database path names no file"},
      {"sqlite://", "the database path names no file"},
      {"file:?mode=rwc", "the database path names no file"},
      {folder_.path().string() + "/", "the database path names no file"},
      {db + std::string(1, '\0') + "x", "the database path contains a NUL character"},
      {"file:" + db + "%00x", "the database path contains a NUL character"},
      {"file://elsewhere" + db, "a file: URI may name no host but localhost"},
      {"file:" + db + "?cache=shared",
       "the URI opts into shared cache, which would share the store's decrypted pages and table locks with any other "
       "connection of the process"},
      {"sqlite://file:" + db + "?mode=rwc&cache=private&cache=Shared",
       "the URI opts into shared cache, which would share the store's decrypted pages and table locks with any other "
       "connection of the process"},
      {"file:" + db + "?cach%65=shared",
       "the URI opts into shared cache, which would share the store's decrypted pages and table locks with any other "
       "connection of the process"},
      {"file:" + db + "?nolock=1", "the URI parameter 'nolock' is refused: it turns off the file locking the store relies on"},
      {"file:" + db + "?immutable=TRUE",
       "the URI parameter 'immutable' is refused: it turns off the file locking the store relies on"},
      {"file:" + db + "?vfs=unix-none", "the URI parameter 'vfs' is refused: the store runs on SQLite's default file layer"},
  };
  for (const auto& c : cases) {
    auto config = file_config(file());
    config.path = c.path;
    const auto opened = run_task(io_, SqliteStore::open(config));
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().kind(), StoreError::Kind::InvalidConfig) << c.path;
    EXPECT_EQ(opened.error().to_string(), std::string(kInvalid) + c.reason) << c.path;
    EXPECT_TRUE(listing(folder_.path()).empty()) << c.path;
  }
}

TEST_F(StoreOpenTest, AcceptedFormsOpenTheFileTheyName) {
  const std::string spaced = file("my store.db");
  const struct {
    std::string path;
    std::string opened_file;
  } cases[] = {
      {file("plain.db"), file("plain.db")},
      {"sqlite://" + file("prefixed.db"), file("prefixed.db")},
      {"sqlite://sqlite://" + file("twice.db"), file("twice.db")},
      {"file:" + file("uri.db") + "?mode=rwc&cache=private&nolock=0#cache=shared", file("uri.db")},
      {"file://localhost" + file("host.db"), file("host.db")},
      {"file://" + file("empty-host.db"), file("empty-host.db")},
      {"file:" + folder_.path().string() + "/my%20store.db", spaced},
      // In a plain path "?" is part of the file's name.
      {file("odd.db?mode=rwc"), file("odd.db?mode=rwc")},
  };
  for (const auto& c : cases) {
    auto config = file_config(file());
    config.path = c.path;
    auto store = open_store(io_, config);
    ASSERT_TRUE(store) << c.path;
    ASSERT_TRUE(run_task(io_, store->session_write("peer@u.zaravuzu.net.0", Bytes{7}))) << c.path;
    store.reset();
    EXPECT_EQ(sqlite_store::database_file(c.path), std::filesystem::path(c.opened_file)) << c.path;
    ASSERT_TRUE(std::filesystem::exists(c.opened_file)) << c.path;
    auto keyed = open_keyed(c.opened_file);
    EXPECT_EQ(query_int(keyed, "SELECT count(*) FROM sessions"), 1) << c.path;
  }
}

TEST(StorePaths, DatabaseAndLogFiles) {
  const struct {
    const char* path;
    const char* file;  ///< null: in memory
  } cases[] = {
      {"file://localhost/C:/data/my%20store.db", "/C:/data/my store.db"},
      {"C:\\data\\store.db", "C:\\data\\store.db"},
      {"sqlite://sqlite:///d/s.db", "/d/s.db"},
      {"file:///d/s.db?mode=rwc#x", "/d/s.db"},
      {"file:d/s.db", "d/s.db"},
      {"/d/a?b#c.db", "/d/a?b#c.db"},
      {"sqlite://:memory:", nullptr},
      {"file:x?mode=memory", nullptr},
  };
  for (const auto& c : cases) {
    const auto file = sqlite_store::database_file(c.path);
    const auto wal = sqlite_store::wal_file(c.path);
    if (c.file == nullptr) {
      EXPECT_EQ(file, std::nullopt) << c.path;
      EXPECT_EQ(wal, std::nullopt) << c.path;
      EXPECT_EQ(sqlite_store::snapshot_base(c.path).error().to_string(),
                std::string(kInvalid) + "Snapshot not supported for in-memory databases");
      continue;
    }
    EXPECT_EQ(file, std::filesystem::path(c.file)) << c.path;
    EXPECT_EQ(wal, std::filesystem::path(std::string(c.file) + "-wal")) << c.path;
    EXPECT_EQ(sqlite_store::snapshot_base(c.path).value(), std::filesystem::path(c.file)) << c.path;
  }
}

TEST_F(StoreOpenTest, ThePoolBuilderStillTakesAnInMemoryDatabase) {
  sqlite_store::SqliteStoreConfig config;
  config.path = ":memory:";
  auto pools = sqlite_store::open_store_pool(config);
  ASSERT_TRUE(pools) << pools.error().to_string();
  EXPECT_EQ(pools->read_pool, nullptr);
  // A store built over it refuses what needs a file.
  auto store = SqliteStore::create(sqlite_store::StoreParts{.pool = pools->write_pool, .path = config.path});
  const auto snapshot = run_task(io_, store->create_snapshot("x", std::nullopt));
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().to_string(), std::string(kInvalid) + "Snapshot not supported for in-memory databases");
}

TEST_F(StoreOpenTest, ReadPoolRefusedForAJournalModeOtherThanWalIsLoggedOnce) {
  EXPECT_EQ(sqlite_store::read_pool_refusal("WAL", file()), std::nullopt);
  EXPECT_EQ(sqlite_store::read_pool_refusal("delete", file()), "journal_mode is 'delete', not WAL");
  sqlite_store::SqliteStoreConfig config;
  config.path = ":memory:";
  StoreLogCapture log;
  auto pools = sqlite_store::open_store_pool(config);
  ASSERT_TRUE(pools);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "info sqlite-storage: read_pool_size=1 ignored, journal_mode is 'memory', not WAL\n");
  config.read_pool_size = 0;
  ASSERT_TRUE(sqlite_store::open_store_pool(config));
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
