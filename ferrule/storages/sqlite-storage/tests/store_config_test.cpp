#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_config.h"

#include <gtest/gtest.h>

#include "ferrule/storages/sqlite-storage/src/shared/connection_pool.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/store_open.h"
#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"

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
      {"file:a.db?mode=rwc&cache=SHARED", true},
      {"file:a.db?cache=shared", true},
      // SQLite applies the last "cache" parameter: any one that says shared counts.
      {"file:a.db?cache=private&cache=shared", true},
      {"file:a.db?cache=shared&cache=private", true},
      // SQLite percent-decodes names and values alike.
      {"file:a.db?cach%65=shared", true},
      {"file:a.db?cache=%73hared", true},
      {"file:a.db?Cache=shared", false},
      {"a.db?cache=shared", false},
      {"file:a.db?cache", false},
      {"file:a.db?x=1#cache=shared", false},
      {"file:a.db?cache=private", false},
      {"file:a.db?cache=sharedx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_opts_into_shared_cache(c.path), c.shared) << c.path;
}

TEST(StoreConfig, PercentDecodingAndUriParameters) {
  EXPECT_EQ(percent_decode("my%20store%2Edb"), "my store.db");
  EXPECT_EQ(percent_decode("%2f%2F"), "//");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  const auto params = file_uri_parameters("file:a.db?mode=rwc&&flag&k%20y=v%26w#frag=1");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].key, "mode");
  EXPECT_EQ(params[0].value, "rwc");
  EXPECT_EQ(params[1].key, "flag");
  EXPECT_EQ(params[1].value, "");
  EXPECT_EQ(params[2].key, "k y");
  EXPECT_EQ(params[2].value, "v&w");
  EXPECT_TRUE(file_uri_parameters("a.db?mode=rwc").empty());
  EXPECT_TRUE(is_memory_path("file:%3Amemory%3A"));
  EXPECT_TRUE(is_memory_path("file:x?mode=%6Demory"));
  EXPECT_FALSE(is_memory_path("file:x?mode=rwc"));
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

TEST(StoreConfig, UriPathsOpenWithAReadPoolAndSharedCacheIsRefused) {
  TempDir folder;
  SqliteStoreConfig config;
  config.key = test_key();
  config.path = "file:" + (folder.path() / "session.db").string() + "?mode=rwc";
  auto pools = open_store_pool(config);
  ASSERT_TRUE(pools) << pools.error().debug_string();
  EXPECT_NE(pools->read_pool, nullptr);
  EXPECT_TRUE(pools->wal_readers);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "session.db"));
  pools = {};
  config.path += "&cache=shared";
  auto shared_cache = open_store_pool(config);
  ASSERT_FALSE(shared_cache);
  EXPECT_EQ(shared_cache.error().kind(), ferrule::ferrobase::store_backend::StoreError::Kind::InvalidConfig);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite_store
