#include "ferrule/src/cache/lid_pn_cache.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <limits>
#include <string>
#include <utility>

#include "ferrule/src/cache/tests/fake_cache_store.h"
#include "ferrule/src/cache/tests/manual_cache_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/support/run_task.h"

namespace ferrule::cache {
namespace {

using testing::ManualCacheClock;
using testkit::support::run_task;
using Task = ferrule::ferrobase::support::Task<void>;
using Bytes = std::vector<std::uint8_t>;

using testing::FakeStore;

std::shared_ptr<const LidPnEntry> pair_of(std::string lid, std::string pn, std::int64_t created,
                                          LearningSource source) {
  return std::make_shared<const LidPnEntry>(LidPnEntry{std::make_shared<const std::string>(std::move(lid)),
                                                       std::make_shared<const std::string>(std::move(pn)),
                                                       created, source});
}

Task learn(const LidPnCache& caches, std::shared_ptr<const LidPnEntry> entry) {
  co_await caches.by_lid().set(*entry->lid, entry);
  co_await caches.by_pn().set(*entry->phone_number, entry);
}

TEST(LearningSource, TextsRoundTripAndMatchExactly) {
  const std::pair<LearningSource, std::string_view> table[] = {
      {LearningSource::Usync, "usync"},
      {LearningSource::PeerPnMessage, "peer_pn_message"},
      {LearningSource::PeerLidMessage, "peer_lid_message"},
      {LearningSource::RecipientLatestLid, "recipient_latest_lid"},
      {LearningSource::MigrationSyncLatest, "migration_sync_latest"},
      {LearningSource::MigrationSyncOld, "migration_sync_old"},
      {LearningSource::BlocklistActive, "blocklist_active"},
      {LearningSource::BlocklistInactive, "blocklist_inactive"},
      {LearningSource::Pairing, "pairing"},
      {LearningSource::DeviceNotification, "device_notification"},
      {LearningSource::Other, "other"},
  };
  for (const auto& [source, text] : table) {
    EXPECT_EQ(to_text(source), text);
    EXPECT_EQ(parse_learning_source(text), source);
  }
  for (std::string_view bad : {"USYNC", "usync ", "", "pair"}) {
    auto parsed = parse_learning_source(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), "unknown LearningSource: " + std::string(bad));
  }
}

TEST(LidPnCodec, WritesCompactObjectInFieldOrder) {
  const auto entry = pair_of("123456789", "15551234567", 1700000000, LearningSource::PeerLidMessage);
  auto bytes = CacheCodec<LidPnEntry>::encode(*entry);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, R"({"lid":"123456789","phone_number":"15551234567","created_at":1700000000,)"
                    R"("learning_source":"peer_lid_message"})");
  auto back = CacheCodec<LidPnEntry>::decode(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->lid, "123456789");
  EXPECT_EQ(*back->phone_number, "15551234567");
  EXPECT_EQ(back->created_at, 1700000000);
  EXPECT_EQ(back->learning_source, LearningSource::PeerLidMessage);
}

TEST(LidPnCodec, ReadsEveryAcceptedFormAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view error_prefix;
  };
  const Case cases[] = {
      {R"({"learning_source":"usync","created_at":-5,"phone_number":"2","lid":"1"})", true, ""},
      {R"( {"lid":"1","extra":{"lid":0},"phone_number":"2","created_at":0,"learning_source":"usync"}
)",
       true, ""},
      {R"(["1","2",0,"usync"])", true, ""},
      {R"(["1","2",0])", false, ""},
      {R"(["1","2",0,"usync",5])", false, ""},
      {R"({"lid":"1","phone_number":"2","created_at":0})", false, "missing field"},
      {R"({"lid":"1","lid":"9","phone_number":"2","created_at":0,"learning_source":"usync"})", false,
       "duplicate"},
      {R"({"lid":1,"phone_number":"2","created_at":0,"learning_source":"usync"})", false, ""},
      {R"({"lid":"1","phone_number":"2","created_at":1.5,"learning_source":"usync"})", false, ""},
      {R"({"lid":"1","phone_number":"2","created_at":9223372036854775808,"learning_source":"usync"})", false,
       ""},
      {R"({"lid":"1","phone_number":"2","created_at":0,"learning_source":"fax"})", false,
       "unknown LearningSource: fax"},
      {R"({"lid":"1","phone_number":"2","created_at":0,"learning_source":"usync"}x)", false, ""},
      {R"("just text")", false, ""},
  };
  for (const auto& c : cases) {
    auto decoded = CacheCodec<LidPnEntry>::decode(c.text);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.text;
    if (decoded) {
      EXPECT_EQ(*decoded->lid, "1");
      EXPECT_EQ(*decoded->phone_number, "2");
      EXPECT_EQ(decoded->learning_source, LearningSource::Usync);
    } else if (!c.error_prefix.empty()) {
      EXPECT_TRUE(decoded.error().starts_with(c.error_prefix)) << decoded.error();
    }
  }
}

TEST(LidPnCaches, DefaultsAreBoundedInMemoryAndStartEmpty) {
  const LidPnCacheSettings defaults;
  EXPECT_EQ(defaults.max_entries, kDefaultMaxEntries);
  EXPECT_EQ(kDefaultMaxEntries, 20'000u);
  EXPECT_FALSE(defaults.duration);
  auto caches = new_lid_pn_caches(defaults, nullptr);
  for (const auto* cache : {&caches->by_lid(), &caches->by_pn()}) {
    ASSERT_EQ(cache->backend(), TypedCacheBackend::Memory);
    ASSERT_NE(cache->memory_cache(), nullptr);
    EXPECT_EQ(cache->memory_cache()->mode(), CacheMode::Indexed);
    EXPECT_EQ(cache->memory_cache()->options().max_capacity, kDefaultMaxEntries);
    EXPECT_EQ(cache->memory_cache()->options().eviction_order,
              EvictionOrder::LeastRecentlyUsed);
  }
  run_task([&]() -> Task {
    const auto entry = pair_of("100", "200", 1, LearningSource::Usync);
    co_await learn(*caches, entry);
    // Both directions answer with the one shared entry.
    EXPECT_EQ(co_await caches->by_lid().get("100"), entry);
    EXPECT_EQ(co_await caches->by_pn().get("200"), entry);
    EXPECT_EQ(co_await caches->by_lid().get("200"), nullptr);
  }());
  // A restarted client without a store starts with both caches empty.
  auto restarted = new_lid_pn_caches(defaults, nullptr);
  run_task([&]() -> Task {
    EXPECT_EQ(co_await restarted->by_lid().get("100"), nullptr);
    EXPECT_EQ(co_await restarted->by_pn().get("200"), nullptr);
  }());
}

// At the default bound every pair is kept; the next new pair pushes out the
// least recently used one, and a pair looked up recently stays although it
// was learned first.
TEST(LidPnCaches, DefaultBoundEvictsTheLeastRecentlyUsedPair) {
  auto caches = new_lid_pn_caches(LidPnCacheSettings{}, nullptr);
  const auto bound = static_cast<int>(kDefaultMaxEntries);
  auto lid = [](int i) { return "lid" + std::to_string(i); };
  auto pn = [](int i) { return "pn" + std::to_string(i); };
  run_task([&]() -> Task {
    for (int i = 0; i < bound; ++i) co_await learn(*caches, pair_of(lid(i), pn(i), i, LearningSource::Usync));
    for (const auto* cache : {&caches->by_lid(), &caches->by_pn()}) {
      EXPECT_EQ(co_await cache->memory_cache()->entry_count(), kDefaultMaxEntries);
      EXPECT_EQ(co_await cache->memory_cache()->eviction_count(), 0u);
    }
    // Pair 0 is used again; pair 1 is now the least recently used.
    EXPECT_NE(co_await caches->by_lid().get(lid(0)), nullptr);
    EXPECT_NE(co_await caches->by_pn().get(pn(0)), nullptr);
    co_await learn(*caches, pair_of(lid(bound), pn(bound), bound, LearningSource::Usync));
    for (const auto* cache : {&caches->by_lid(), &caches->by_pn()}) {
      EXPECT_EQ(co_await cache->memory_cache()->entry_count(), kDefaultMaxEntries);
      EXPECT_EQ(co_await cache->memory_cache()->eviction_count(), 1u);
    }
    EXPECT_EQ(co_await caches->by_lid().get(lid(1)), nullptr);
    EXPECT_EQ(co_await caches->by_pn().get(pn(1)), nullptr);
    EXPECT_NE(co_await caches->by_lid().get(lid(0)), nullptr);
    EXPECT_NE(co_await caches->by_pn().get(pn(0)), nullptr);
    EXPECT_NE(co_await caches->by_lid().get(lid(2)), nullptr);
    EXPECT_NE(co_await caches->by_lid().get(lid(bound)), nullptr);
  }());
}

TEST(LidPnCaches, UnboundedSettingKeepsEveryPair) {
  LidPnCacheSettings settings;
  settings.max_entries = kUnbounded;
  auto caches = new_lid_pn_caches(settings, nullptr);
  EXPECT_EQ(caches->by_lid().memory_cache()->mode(), CacheMode::Plain);
}

TEST(LidPnCaches, BoundAndIdleTimeApplyToEveryMemoryTable) {
  ManualCacheClock clock;
  LidPnCacheSettings settings;
  settings.max_entries = 2;
  settings.duration = CacheDuration{60, 0};
  auto caches = new_lid_pn_caches(settings, nullptr, clock.clock());
  EXPECT_EQ(caches->by_lid().memory_cache()->mode(), CacheMode::Indexed);
  EXPECT_EQ(caches->by_contact_hash().memory_cache()->options().max_capacity, 2u);
  EXPECT_EQ(caches->persisted_pairs().memory_cache()->options().time_to_idle, settings.duration);
  EXPECT_FALSE(caches->persisted_pairs().memory_cache()->options().time_to_live);
  run_task([&]() -> Task {
    co_await learn(*caches, pair_of("l1", "p1", 1, LearningSource::Usync));
    co_await learn(*caches, pair_of("l2", "p2", 2, LearningSource::Usync));
    co_await learn(*caches, pair_of("l3", "p3", 3, LearningSource::Usync));
    for (const auto* cache : {&caches->by_lid(), &caches->by_pn()}) {
      EXPECT_EQ(co_await cache->memory_cache()->entry_count(), 2u);
    }
    EXPECT_EQ(co_await caches->by_lid().get("l1"), nullptr);
    EXPECT_EQ(co_await caches->by_pn().get("p1"), nullptr);
    // A use keeps an entry; one left alone for the idle time is gone.
    clock.set_secs(59.9);
    EXPECT_NE(co_await caches->by_pn().get("p3"), nullptr);
    clock.set_secs(60);
    EXPECT_EQ(co_await caches->by_lid().get("l3"), nullptr);
    EXPECT_NE(co_await caches->by_pn().get("p3"), nullptr);
    clock.set_secs(120);
    co_await caches->purge_expired();
    EXPECT_EQ(co_await caches->by_pn().memory_cache()->entry_count(), 0u);
  }());
}

TEST(LidPnCaches, StoreBackedPairSurvivesARestartUnderItsNames) {
  auto store = std::make_shared<FakeStore>();
  LidPnCacheSettings settings;
  settings.duration = CacheDuration{3600, 5};
  auto caches = new_lid_pn_caches(settings, store);
  EXPECT_EQ(caches->by_lid().backend(), TypedCacheBackend::Store);
  EXPECT_EQ(caches->by_lid().cache_name(), "lid_pn_by_lid");
  EXPECT_EQ(caches->by_pn().cache_name(), "lid_pn_by_pn");
  run_task(learn(*caches, pair_of("777", "15550001111", 42, LearningSource::Pairing)));

  ASSERT_EQ(store->records.size(), 2u);
  const std::string json =
      R"({"lid":"777","phone_number":"15550001111","created_at":42,"learning_source":"pairing"})";
  for (const auto& key : {std::pair<std::string, std::string>{"lid_pn_by_lid", "777"},
                          std::pair<std::string, std::string>{"lid_pn_by_pn", "15550001111"}}) {
    ASSERT_TRUE(store->records.contains(key)) << key.first;
    EXPECT_EQ(store->records[key].bytes, json);
    EXPECT_EQ(store->records[key].ttl, settings.duration);
  }

  auto restarted = new_lid_pn_caches(settings, store);
  run_task([&]() -> Task {
    auto by_lid = co_await restarted->by_lid().get("777");
    auto by_pn = co_await restarted->by_pn().get("15550001111");
    EXPECT_TRUE(by_lid && by_pn);
    if (by_lid && by_pn) {
      EXPECT_EQ(*by_lid->phone_number, "15550001111");
      EXPECT_EQ(*by_pn->lid, "777");
      EXPECT_EQ(by_pn->learning_source, LearningSource::Pairing);
    }
    co_await restarted->by_pn().remove("15550001111");
    EXPECT_EQ(co_await restarted->by_pn().get("15550001111"), nullptr);
  }());
}

TEST(LidPnCaches, StoreFailuresAndBadRecordsReadAsMisses) {
  auto store = std::make_shared<FakeStore>();
  auto caches = new_lid_pn_caches(LidPnCacheSettings{}, store);
  const std::pair<std::string, std::string> key{"lid_pn_by_lid", "9"};
  const std::string bad =
      R"({"lid":"9","phone_number":"8","created_at":0,"learning_source":"carrier_pigeon"})";
  store->records[key] = FakeStore::Record{bad, std::nullopt};
  run_task([&]() -> Task {
    EXPECT_EQ(co_await caches->by_lid().get("9"), nullptr);
    store->fail = true;
    co_await learn(*caches, pair_of("5", "6", 0, LearningSource::Other));
    EXPECT_EQ(co_await caches->by_pn().get("6"), nullptr);
    store->fail = false;
    EXPECT_EQ(co_await caches->by_pn().get("6"), nullptr);
  }());
  // The undecodable record is left as it was.
  EXPECT_EQ(store->records[key].bytes, bad);
  EXPECT_EQ(store->records.size(), 1u);
}

}  // namespace
}  // namespace ferrule::cache
