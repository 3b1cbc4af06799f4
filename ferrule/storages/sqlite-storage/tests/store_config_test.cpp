#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_config.h"

#include <gtest/gtest.h>


#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/maintenance.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"
#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"
#include "testkit/support/file_io.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
namespace {

using namespace ferrule::storages::sqlite_storage::testing;
using namespace std::chrono_literals;

TEST(StoreConfig, BusyTimeoutConversion) {
  EXPECT_EQ(busy_timeout_ms(0s), 0u);
  EXPECT_EQ(busy_timeout_ms(300us), 1u);
  EXPECT_EQ(busy_timeout_ms(30s), 30000u);
  EXPECT_EQ(busy_timeout_ms(std::chrono::seconds(10'000'000'000)), 2147483647u);
  EXPECT_EQ(busy_timeout_ms(1999999ns), 1u);
}

TEST(StoreConfig, SharedCacheTest) {
  const struct {
    const char* path;
    bool shared;
  } cases[] = {
      {"file:a.db?mode=rwc&cache=SHARED", true}, {"file:a.db?Cache=shared", false}, {"a.db?cache=shared", false},
      {"file:a.db?cache", false},                {"file:a.db?x=1#cache=shared", false}, {"file:a.db?cache=private", false},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_opts_into_shared_cache(c.path), c.shared) << c.path;
}

TEST(StoreConfig, PragmaBatchAndDebugForm) {
  SqliteStoreConfig config;
  const auto write = ConnectionOptions::from_config(config, false);
  EXPECT_EQ(write.pragmas(), (std::vector<std::string>{
                                 "PRAGMA busy_timeout = 30000;", "PRAGMA synchronous = NORMAL;",
                                 "PRAGMA cache_size = -512;", "PRAGMA temp_store = memory;",
                                 "PRAGMA foreign_keys = ON;", "PRAGMA journal_size_limit = 33554432;"}));
  config.mmap_size = 0;
  EXPECT_EQ(ConnectionOptions::from_config(config, false).pragmas().size(), 6u);
  config.mmap_size = 4096;
  const auto read = ConnectionOptions::from_config(config, true);
  EXPECT_EQ(read.pragmas().back(), "PRAGMA query_only = 1;");
  EXPECT_EQ(read.pragmas()[6], "PRAGMA mmap_size = 4096;");
  EXPECT_EQ(write.debug_string(),
            "ConnectionOptions { cache_size_kib: 512, mmap_size: None, busy_timeout_ms: 30000, synchronous: Normal, "
            "connection_init: false }");
  EXPECT_EQ(read.debug_string(),
            "ConnectionOptions { cache_size_kib: 512, mmap_size: Some(4096), busy_timeout_ms: 30000, synchronous: Normal, "
            "connection_init: false }");

  int hook_calls = 0;
  config.connection_init = std::make_shared<const ConnectionInit>([&](shared::StoreConnection&) -> shared::QueryResult<void> {
    ++hook_calls;
    return {};
  });
  auto conn = migrated_memory();
  ASSERT_TRUE(ConnectionOptions::from_config(config, true).apply(conn));
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(query_int(conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(conn, "PRAGMA query_only"), 1);
  EXPECT_FALSE(conn.execute_raw_sql("DELETE FROM sessions"));
}

TEST(StoreConfig, UriPathsOpenAndSharedCacheRefusesTheReadPool) {
  TempDir folder;
  SqliteStoreConfig config;
  config.key = test_key();
  config.path = "file:" + (folder.path() / "session.db").string() + "?mode=rwc";
  auto pools = open_store_pool(config);
  ASSERT_TRUE(pools) << pools.error().debug_string();
  EXPECT_NE(pools->read_pool, nullptr);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "session.db"));
  pools = {};
  config.path += "&cache=shared";
  auto shared_cache = open_store_pool(config);
  ASSERT_TRUE(shared_cache) << shared_cache.error().debug_string();
  EXPECT_EQ(shared_cache->read_pool, nullptr);
  EXPECT_FALSE(shared_cache->wal_readers);
}

TEST(Snapshots, NamesAndSources) {
  const struct {
    const char* name;
    const char* sanitized;  ///< null: refused
  } cases[] = {
      {"my copy!", "my_copy_"}, {"..backup..", "backup"}, {"///", "___"}, {"a...b", "a.b"}, {"...", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto result = sanitize_snapshot_name(c.name);
    if (c.sanitized == nullptr) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().to_string(),
                "store configuration is invalid: Snapshot name cannot be empty after sanitization");
    } else {
      EXPECT_EQ(result.value(), c.sanitized) << c.name;
    }
  }
  EXPECT_TRUE(sanitize_snapshot_name(std::string(100, 'a')));
  EXPECT_EQ(sanitize_snapshot_name(std::string(101, 'a')).error().to_string(),
            "store configuration is invalid: Snapshot name exceeds maximum length of 100 characters");
  EXPECT_EQ(snapshot_source(":memory:"), std::nullopt);
  EXPECT_EQ(snapshot_source("sqlite://:memory:?cache=shared"), std::nullopt);
  EXPECT_EQ(snapshot_source("sqlite:///data/session.db?mode=rwc"), "/data/session.db");
  EXPECT_EQ(snapshot_file("/d/session.db", 1700000000, "pre"), "/d/session.db.snapshot-1700000000-pre");
}

TEST(Snapshots, CopyIsKeyedAndCarriesMetadata) {
  TempDir folder;
  SqliteStoreConfig config;
  config.path = (folder.path() / "it's session.db").string();
  config.key = test_key();
  auto pools = open_store_pool(config);
  ASSERT_TRUE(pools);
  auto conn = pools->write_pool->get();
  ASSERT_TRUE(conn);
  exec(**conn, "INSERT INTO sessions (address, record) VALUES ('visible-address', X'01')");
  auto memory = create_snapshot_file(**conn, snapshot_source(":memory:"), "x", std::nullopt, 1);
  EXPECT_EQ(memory.error().to_string(), "store configuration is invalid: Snapshot not supported for in-memory databases");

  auto file = create_snapshot_file(**conn, snapshot_source(config.path), "before upgrade", std::string("{\"v\":1}"), 1700);
  ASSERT_TRUE(file) << file.error().debug_string();
  EXPECT_EQ(*file, config.path + ".snapshot-1700-before_upgrade");
  EXPECT_EQ(testkit::support::read_file(*file + ".json"), "{\"v\":1}");

  const std::string raw = testkit::support::read_file(*file);
  EXPECT_FALSE(raw.empty());
  EXPECT_EQ(raw.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(raw.find("visible-address"), std::string::npos);
  auto keyed = open_keyed(*file);
  EXPECT_EQ(query_int(keyed, "SELECT count(*) FROM sessions"), 1);
}

TEST(Maintenance, RunsWithAndWithoutIncrementalVacuum) {
  TempDir folder;
  SqliteStoreConfig config;
  config.path = (folder.path() / "session.db").string();
  config.key = test_key();
  config.incremental_vacuum = true;
  auto pools = open_store_pool(config);
  ASSERT_TRUE(pools);
  auto conn = pools->write_pool->get();
  ASSERT_TRUE(conn);
  exec(**conn, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
               "INSERT INTO sent_messages (chat_jid, message_id, payload) SELECT 'c', 'm' || i, zeroblob(4000) FROM n");
  exec(**conn, "DELETE FROM sent_messages");
  auto maintained = run_maintenance(**conn, false, 400);
  ASSERT_TRUE(maintained) << maintained.error().to_string();
  const auto freelist = query_int(**conn, "PRAGMA freelist_count");
  EXPECT_GT(freelist, 0);
  ASSERT_TRUE(run_maintenance(**conn, true, 10));
  EXPECT_EQ(query_int(**conn, "PRAGMA freelist_count"), freelist - 10);

  auto stats = read_storage_stats(**conn, "file://localhost" + config.path, 1, 1);
  ASSERT_TRUE(stats) << stats.error().debug_string();
  EXPECT_EQ(stats->database_size_bytes, stats->page_size * stats->page_count);
  EXPECT_EQ(stats->connections, 2u);
  EXPECT_EQ(stats->cache_bytes_per_connection, std::min<std::uint64_t>(512 * 1024, stats->database_size_bytes));
  EXPECT_EQ(stats->page_cache_budget_bytes, 2 * stats->cache_bytes_per_connection);
  EXPECT_EQ(stats->path, config.path);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite_store
