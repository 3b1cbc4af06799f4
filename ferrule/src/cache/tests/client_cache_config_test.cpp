#include "ferrule/src/cache/client_cache_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"

namespace ferrule::cache {
namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::cached_records::GroupRoutingInfo;
using testkit::support::run_task;
using ::testing::Contains;
using ::testing::HasSubstr;

Jid group(int n) {
  Jid out;
  out.user = CompactText("1203630" + std::to_string(n));
  out.server = JidServer::Group;
  return out;
}

TEST(ClientCacheConfigTest, EveryCacheBuiltWithTheDefaultsIsBounded) {
  const ClientCaches caches = build_client_caches(ClientCacheConfig{});
  ASSERT_NE(caches.group_routing.memory_cache(), nullptr);
  EXPECT_EQ(caches.group_routing.memory_cache()->options().max_capacity, kDefaultGroupRoutingLimit.max_capacity);
  ASSERT_NE(caches.device_lists.memory_cache(), nullptr);
  EXPECT_EQ(caches.device_lists.memory_cache()->options().max_capacity, kDefaultDeviceListLimit.max_capacity);
  ASSERT_NE(caches.lid_pn->by_lid().memory_cache(), nullptr);
  EXPECT_EQ(caches.lid_pn->by_lid().memory_cache()->options().max_capacity, kDefaultMaxEntries);
  EXPECT_EQ(caches.lid_pn->by_pn().memory_cache()->options().max_capacity, kDefaultMaxEntries);
  EXPECT_EQ(caches.session_locks.options().max_capacity, kDefaultSessionLockCapacity);
  EXPECT_EQ(caches.chat_locks.options().max_capacity, kDefaultChatLockCapacity);
}

TEST(ClientCacheConfigTest, DefaultGroupCacheHoldsNoMoreThanItsBound) {
  const ClientCaches caches = build_client_caches(ClientCacheConfig{});
  const std::uint64_t bound = kDefaultGroupRoutingLimit.max_capacity;
  run_task([&]() -> ferrule::ferrobase::support::Task<void> {
    for (int n = 0; n < static_cast<int>(bound) + 50; ++n) {
      co_await caches.group_routing.set(group(n), std::make_shared<const GroupRoutingInfo>());
    }
  }());
  const std::size_t held = run_task(caches.group_routing.memory_cache()->entry_count());
  EXPECT_EQ(held, bound);
  // The newest groups are the ones kept.
  const auto newest = run_task(caches.group_routing.get(group(static_cast<int>(bound) + 49)));
  EXPECT_NE(newest, nullptr);
}

TEST(ClientCacheConfigTest, UnboundedRequestsForNetworkFedCachesAreCappedWithAWarning) {
  testkit::support::LogCapture log("ferrule::cache");
  ClientCacheConfig config;
  config.group_routing.max_capacity = kUnbounded;
  config.device_lists.max_capacity = kNetworkFedCacheCeiling + 1;
  config.lid_pn.max_entries = kUnbounded;
  config.session_locks = kUnbounded;
  config.chat_locks = 64;
  const ClientCaches caches = build_client_caches(config);

  EXPECT_EQ(caches.group_routing.memory_cache()->options().max_capacity, kNetworkFedCacheCeiling);
  EXPECT_EQ(caches.device_lists.memory_cache()->options().max_capacity, kNetworkFedCacheCeiling);
  EXPECT_EQ(caches.lid_pn->by_lid().memory_cache()->options().max_capacity, kNetworkFedCacheCeiling);
  EXPECT_EQ(caches.session_locks.options().max_capacity, kNetworkFedCacheCeiling);
  EXPECT_EQ(caches.chat_locks.options().max_capacity, 64U);
  EXPECT_THAT(log.lines(),
              Contains(HasSubstr("The group cache is fed by the network and cannot be unbounded; keeping at most 100000")));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("The device_registry cache")));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("The session lock cache")));
}

TEST(ClientCacheConfigTest, GroupCacheBuiltDirectlyWithAnUnsetLimitIsStillBounded) {
  const GroupRoutingCache cache = new_group_routing_cache(CacheLimit{}, nullptr);
  ASSERT_NE(cache.memory_cache(), nullptr);
  EXPECT_EQ(cache.memory_cache()->options().max_capacity, kNetworkFedCacheCeiling);
  EXPECT_EQ(cache.memory_cache()->mode(), CacheMode::Indexed);
}

TEST(PortableCacheConstruction, EachCacheGetsItsOwnHashingKeys) {
  const GroupRoutingCache first = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
  const GroupRoutingCache second = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
  const HashKey& a = first.memory_cache()->hashing_key();
  const HashKey& b = second.memory_cache()->hashing_key();
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
}

}  // namespace
}  // namespace ferrule::cache
