// The sender-key caches in the client's cache set: built from the client's
// settings, and swept by the client's maintenance sweep.
#include "ferrule/src/sender_key_device_cache/client_caches.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ferrule/src/cache/cache_sweep.h"
#include "ferrule/src/cache/tests/manual_cache_clock.h"
#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"
#include "testkit/support/run_task.h"

namespace ferrule::sender_key_device_cache {
namespace {

using ferrule::cache::CacheDuration;
using ferrule::cache::CacheLimit;
using ferrule::cache::ClientCacheConfig;
using ferrule::cache::ClientCaches;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;

Task<RecordRef> skc_empty_record(std::string) { co_return std::make_shared<const SenderKeyDeviceRecord>(); }

TEST(SenderKeyClientCachesTest, TheSweepDropsRecordsIdleForTheConfiguredTime) {
  ferrule::cache::testing::ManualCacheClock clock;
  ClientCacheConfig config;
  config.sender_key_device_limit = CacheLimit{500, CacheDuration{60, 0}};
  const auto caches = std::make_shared<ClientCaches>(ferrule::cache::build_client_caches(config, clock.clock()));
  ASSERT_EQ(caches->sender_keys, nullptr) << "the cache library cannot build them";
  install_sender_key_caches(*caches, config, clock.clock());
  ASSERT_NE(caches->sender_keys, nullptr);
  ASSERT_EQ(caches->purge_sender_keys, &purge_client_sender_keys);

  const auto& table = caches->sender_keys->sender_key_devices().table();
  run_task(get_or_load(caches->sender_keys->sender_key_devices(), "g-old@g.zaravuzu.net", &skc_empty_record));
  clock.set_secs(30);
  run_task(get_or_load(caches->sender_keys->sender_key_devices(), "g-new@g.zaravuzu.net", &skc_empty_record));
  clock.set_secs(59);
  run_task(ferrule::cache::sweep_caches(caches));
  EXPECT_EQ(run_task(table.entry_count()), 2u) << "59 s idle is below the limit";

  clock.set_secs(60);  // the first record is exactly 60 s idle, the second 30 s
  run_task(ferrule::cache::sweep_caches(caches));
  EXPECT_EQ(run_task(table.entry_count()), 1u);
  EXPECT_FALSE(run_task(table.get("g-old@g.zaravuzu.net")).has_value());
  EXPECT_TRUE(run_task(table.get("g-new@g.zaravuzu.net")).has_value());
}

TEST(SenderKeyClientCachesTest, ASweepWithoutSenderKeyCachesDoesNothing) {
  ClientCaches caches = ferrule::cache::build_client_caches(ClientCacheConfig{});
  caches.purge_sender_keys = &purge_client_sender_keys;
  run_task(purge_client_sender_keys(caches));
  EXPECT_EQ(caches.sender_keys, nullptr);
}

}  // namespace
}  // namespace ferrule::sender_key_device_cache
