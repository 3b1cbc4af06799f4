#include "ferrule/src/cache/client_cache_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ferrule/src/cache/cache_sweep.h"
#include "ferrule/src/cache/tests/manual_cache_clock.h"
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
  ASSERT_NE(caches.group_routing.get().memory_cache(), nullptr);
  EXPECT_EQ(caches.group_routing.get().memory_cache()->options().max_capacity, kDefaultGroupRoutingLimit.max_capacity);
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
      co_await caches.group_routing.get().set(group(n), std::make_shared<const GroupRoutingInfo>());
    }
  }());
  const std::size_t held = run_task(caches.group_routing.get().memory_cache()->entry_count());
  EXPECT_EQ(held, bound);
  // The newest groups are the ones kept.
  const auto newest = run_task(caches.group_routing.get().get(group(static_cast<int>(bound) + 49)));
  EXPECT_NE(newest, nullptr);
}

TEST(ClientCacheConfigTest, UnboundedRequestsForNetworkFedCachesAreCappedWithAWarning) {
  testkit::support::LogCapture log("ferrule::cache");
  ClientCacheConfig config;
  config.group_cache_limit.max_capacity = kUnbounded;
  config.device_list_limit.max_capacity = kNetworkFedCacheCeiling + 1;
  config.lid_pn_limit.max_entries = kUnbounded;
  config.session_lock_capacity = kUnbounded;
  config.chat_lock_capacity = 64;
  const ClientCaches caches = build_client_caches(config);

  EXPECT_EQ(caches.group_routing.get().memory_cache()->options().max_capacity, kNetworkFedCacheCeiling);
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

constexpr CacheDuration ccc_secs(std::uint64_t s) { return CacheDuration{s, 0}; }

struct CccExpect {
  const char* name;
  std::optional<std::uint64_t> cap;
  std::optional<CacheDuration> ttl;
  bool guarded;
};

template <class C>
CccExpect ccc_seen(const char* name, const C& cache) {
  return {name, cache.options().max_capacity, cache.options().time_to_live, cache.options().evict_guard != nullptr};
}

TEST(ClientCacheConfigTest, TheDefaultsBuildTheClientsCachesWithTheirBoundsLifetimesAndGuards) {
  const ClientCaches caches = build_client_caches(ClientCacheConfig{});
  const std::vector<CccExpect> expected = {
      {"session_locks", 10'000, std::nullopt, true},
      {"chat_locks", 512, std::nullopt, true},
      {"chat_queues", 5'000, std::nullopt, true},
      {"recent_sent_messages", 256, ccc_secs(300), false},
      {"retry_counts", 500, ccc_secs(3'600), false},
      {"message_marks", 256, ccc_secs(3'600), false},
      {"retry_cache", 4'096, std::nullopt, false},
      {"undecryptable_dispatched", 1'000, ccc_secs(300), false},
      {"pdo_requests", 200, ccc_secs(30), false},
      {"pdo_resends", 512, ccc_secs(86'400), false},
      {"direct_device_cache", 512, std::nullopt, false},
      {"group_device_cache", 512, std::nullopt, false},
  };
  ASSERT_NE(caches.group_devices, nullptr);
  EXPECT_TRUE(caches.group_devices->enabled());
  const std::vector<CccExpect> seen = {
      ccc_seen("session_locks", caches.session_locks),
      ccc_seen("chat_locks", caches.chat_locks),
      ccc_seen("chat_queues", caches.chat_queues),
      ccc_seen("recent_sent_messages", caches.recent_sent_messages),
      ccc_seen("retry_counts", caches.retry_counts),
      ccc_seen("message_marks", caches.message_marks),
      ccc_seen("retry_cache", caches.retry_cache),
      ccc_seen("undecryptable_dispatched", caches.undecryptable_dispatched),
      ccc_seen("pdo_requests", caches.pdo_requests),
      ccc_seen("pdo_resends", caches.pdo_resends),
      ccc_seen("direct_device_cache", caches.direct_device_cache),
      ccc_seen("group_device_cache", caches.group_devices->cache()),
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].cap, expected[i].cap) << expected[i].name;
    EXPECT_EQ(seen[i].ttl, expected[i].ttl) << expected[i].name;
    EXPECT_EQ(seen[i].guarded, expected[i].guarded) << expected[i].name;
  }
  EXPECT_EQ(caches.recent_sent_messages.mode(), CacheMode::Indexed);
  EXPECT_EQ(caches.chat_queues.mode(), CacheMode::Indexed);
  EXPECT_EQ(caches.receipt_table->limit(), (CacheLimit{1'000, ccc_secs(300)}));
  const ClientCacheConfig defaults;
  EXPECT_EQ(defaults.sender_key_device_limit, (CacheLimit{500, ccc_secs(3'600)}));
  EXPECT_EQ(defaults.device_resolution_capacity, 512u);
  EXPECT_LT(defaults.lid_pn_limit.max_entries, kUnbounded) << "the LID-PN default stays finite";
}

TEST(ClientCacheConfigTest, ZeroBoundsOfLockQueueAndRetryCachesKeepOneEntryAndOthersKeepNone) {
  ClientCacheConfig config;
  config.session_lock_capacity = 0;
  config.chat_queue_capacity = 0;
  config.chat_lock_capacity = 0;
  config.retry_cache_capacity = 0;
  config.sent_message_limit.max_capacity = 0;
  config.direct_device_capacity = 0;
  const ClientCaches caches = build_client_caches(config);
  EXPECT_EQ(caches.session_locks.options().max_capacity, 1u);
  EXPECT_EQ(caches.chat_queues.options().max_capacity, 1u);
  EXPECT_EQ(caches.chat_locks.options().max_capacity, 1u);
  EXPECT_EQ(caches.retry_cache.options().max_capacity, 1u);
  EXPECT_EQ(caches.direct_device_cache.options().max_capacity, 0u);
  const SentMessageKey key{"3EB0", Jid::with_user("15551234567")};
  run_task([&]() -> ferrule::ferrobase::support::Task<void> {
    co_await caches.recent_sent_messages.insert(key, std::make_shared<const std::vector<std::uint8_t>>(3, 1));
    EXPECT_EQ(co_await find_sent_message(caches.recent_sent_messages, key), std::nullopt);
    co_await caches.retry_cache.insert("r", std::make_shared<const RetryRecord>());
    EXPECT_EQ(co_await caches.retry_cache.entry_count(), 1u);
  }());
}

TEST(ClientCacheConfigTest, EveryDeviceOfAGroupRetryingOneMessageFindsItKept) {
  const ClientCaches caches = build_client_caches(ClientCacheConfig{});
  const SentMessageKey key{"3EB0", group(1)};
  const auto payload = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{8, 1, 2});
  run_task([&]() -> ferrule::ferrobase::support::Task<void> {
    co_await caches.recent_sent_messages.insert(key, payload);
    for (int device = 0; device < 5; ++device) {
      const auto found = co_await find_sent_message(caches.recent_sent_messages, key);
      EXPECT_EQ(found, std::optional(payload)) << "retry of device " << device;
    }
    const SentMessageKey other_chat{"3EB0", group(2)};
    EXPECT_EQ(co_await find_sent_message(caches.recent_sent_messages, other_chat), std::nullopt);
  }());
}

TEST(ReceiptTableTest, StaysWithinItsBoundAgesOutAndReleasesItsStorageWhenEmpty) {
  testing::ManualCacheClock clock;
  ReceiptTable<int> table(CacheLimit{3, ccc_secs(60)}, clock.clock());
  for (std::uint64_t key = 1; key <= 3; ++key) {
    clock.set_secs(static_cast<double>(key));
    table.update(key, [](auto& entry) { entry.items.push_back(std::make_shared<int>(1)); });
  }
  clock.set_secs(10);
  table.update(4, [](auto&) {});  // full: the oldest (key 1) goes
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.find(1).has_value());
  EXPECT_EQ(table.find(2)->items.size(), 1u);
  clock.set_secs(62);  // key 2 is exactly 60 s old, key 3 is 59 s old
  table.purge_expired();
  EXPECT_FALSE(table.find(2).has_value());
  EXPECT_TRUE(table.find(3).has_value());
  clock.set_secs(1'000);
  table.purge_expired();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_LE(table.bucket_count(), 1u) << "storage given back";

  ReceiptTable<int> ageless(CacheLimit{10, std::nullopt}, clock.clock());
  ageless.update(7, [](auto&) {});
  clock.set_secs(1e6);
  ageless.purge_expired();
  EXPECT_TRUE(ageless.find(7).has_value()) << "no time to live: entries never age out";
}

TEST(CacheSweepTest, RemovesExactlyTheExpiredEntriesOfTheTimedCaches) {
  testing::ManualCacheClock clock;
  ClientCacheConfig config;
  config.retry_count_limit = CacheLimit{500, ccc_secs(60)};
  const auto caches = std::make_shared<ClientCaches>(build_client_caches(config, clock.clock()));
  run_task([&]() -> ferrule::ferrobase::support::Task<void> {
    co_await caches->retry_counts.insert("old", RetryCount{1, 0});
    co_await caches->session_locks.insert("lock", std::make_shared<ferrule::ferrobase::support::AsyncMutex>());
    co_await caches->group_routing.get().set(group(1), std::make_shared<const GroupRoutingInfo>());
  }());
  clock.set_secs(1);
  run_task(caches->retry_counts.insert("young", RetryCount{2, 0}));
  caches->receipt_table->update(1, [](auto&) {});
  clock.set_secs(60);  // "old" is exactly 60 s old, "young" 59 s
  run_task(sweep_caches(caches));
  EXPECT_EQ(run_task(caches->retry_counts.entry_count()), 1u);
  EXPECT_EQ(run_task(caches->retry_counts.get("young")), (RetryCount{2, 0}));
  EXPECT_EQ(run_task(caches->session_locks.entry_count()), 1u) << "untimed caches keep their entries";
  EXPECT_NE(run_task(caches->group_routing.get().get(group(1))), nullptr) << "an hour to live";
  EXPECT_EQ(caches->receipt_table->size(), 1u);
  clock.set_secs(3'601);
  run_task(sweep_caches(caches));
  EXPECT_EQ(run_task(caches->group_routing.get().memory_cache()->entry_count()), 0u);
  EXPECT_EQ(caches->receipt_table->size(), 0u);
  EXPECT_EQ(run_task(caches->retry_counts.entry_count()), 0u);
}

}  // namespace
}  // namespace ferrule::cache
