#include "ferrule/src/sender_key_device_cache/sender_key_device_cache.h"
#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/cache/tests/manual_cache_clock.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"

namespace ferrule::sender_key_device_cache {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;

std::vector<SenderKeyDeviceStatus> skd_rows(std::initializer_list<SenderKeyDeviceStatus> rows) { return rows; }

Jid skd_jid(std::string_view text) { return *Jid::parse(text); }

// Closed until opened: every pass() waits for open().
struct SkdGate {
  ferrule::ferrobase::support::AsyncRwLock lock;
  std::optional<ferrule::ferrobase::support::AsyncHold> closed = lock.try_lock();
  Task<void> pass() { auto passing = co_await lock.lock_shared(); }
  void open() { closed.reset(); }
};

TEST(SenderKeyDeviceRecordLoad, BuildsSortedEntriesAndAForgetMarkWinsOverAPositiveRow) {
  const auto record = load(skd_rows({
      {"111:2@u.zaravuzu.net", true},
      {"111@u.zaravuzu.net", true},
      {"111:1@u.zaravuzu.net", true},
      {"111.1:1@u.zaravuzu.net", false},  // same user text and device, another agent
      {"222:3@lid", true},
  }));
  ASSERT_EQ(record->devices_by_user.size(), 2u);
  const auto& first = record->devices_by_user.at("111");
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].device, 0);
  EXPECT_EQ(first[1].device, 1);
  EXPECT_EQ(first[2].device, 2);
  EXPECT_EQ(first[1].has_key.load(), 0);
  EXPECT_EQ(first[2].has_key.load(), 1);
  EXPECT_EQ(record->devices_by_user.at("222").front().device, 3);
  EXPECT_EQ(record->version.load(), 0u);
}

TEST(SenderKeyDeviceRecordLoad, AMalformedRowIsSkippedWithOneWarningAndTheOthersCount) {
  testkit::support::LogCapture log("ferrule::sender_key_device_cache");
  const auto record = load(skd_rows({{"not a jid@@", true}, {"333@u.zaravuzu.net", true}}));
  EXPECT_EQ(record->devices_by_user.size(), 1u);
  EXPECT_TRUE(contains(*record, "333", 0));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::StartsWith("warning Skipping malformed device JID 'id#"));
  EXPECT_THAT(lines[0], testing::Not(testing::HasSubstr("not a jid")));  // the text is redacted
}

TEST(SenderKeyDeviceRecordContains, NeedsDeviceZeroWithTheKeyAndTheDeviceItself) {
  const auto record = load(skd_rows({
      {"444@u.zaravuzu.net", true},
      {"444:1@u.zaravuzu.net", true},
      {"444:2@u.zaravuzu.net", false},
      {"555:2@u.zaravuzu.net", true},  // no device 0
      {"666@u.zaravuzu.net", false},   // device 0 without the key
      {"666:1@u.zaravuzu.net", true},
  }));
  struct Case {
    const char* user;
    std::uint16_t device;
    bool holds;
  };
  const Case cases[] = {
      {"444", 0, true},  {"444", 1, true},  {"444", 2, false}, {"444", 3, false},
      {"555", 2, false}, {"666", 0, false}, {"666", 1, false}, {"777", 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(contains(*record, c.user, c.device), c.holds) << c.user << ":" << c.device;
  EXPECT_FALSE(contains(*load({}), "444", 0));  // an empty record: nobody holds the key
}

TEST(SenderKeyDeviceRecordClearFlags, RaisesTheVersionOnlyWhenAFlagWentFromOneToZero) {
  const auto record = load(skd_rows({{"444@u.zaravuzu.net", true}, {"444:1@u.zaravuzu.net", false}}));
  const std::vector<Jid> already_clear = {skd_jid("444:1@u.zaravuzu.net"), skd_jid("999@u.zaravuzu.net")};
  EXPECT_FALSE(clear_flags(*record, already_clear));
  EXPECT_EQ(record->version.load(), 0u);
  const std::vector<Jid> both = {skd_jid("444@u.zaravuzu.net"), skd_jid("444:1@u.zaravuzu.net")};
  EXPECT_TRUE(clear_flags(*record, both));
  EXPECT_EQ(record->version.load(), 1u);
  EXPECT_FALSE(contains(*record, "444", 0));
  EXPECT_FALSE(clear_flags(*record, both));
  EXPECT_EQ(record->version.load(), 1u);
}

// A loader over fixed rows that counts its store reads.
struct SkdRows {
  std::vector<SenderKeyDeviceStatus> rows;
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  RecordLoader loader() const {
    return [rows = rows, reads = reads](std::string) -> Task<RecordRef> {
      reads->fetch_add(1);
      co_return load(rows);
    };
  }
};

TEST(SenderKeyDeviceCacheLoad, ConcurrentFirstLookupsOfOneGroupMakeOneStoreRead) {
  constexpr int kTasks = 64;
  SenderKeyDeviceCache cache;
  SkdGate gate;
  std::atomic<int> reads{0};
  std::vector<RecordRef> got(kTasks);
  boost::asio::io_context io;
  auto lookup = [&cache, &gate, &reads, &got](int i) -> Task<void> {
    RecordLoader loader = [&gate, &reads](std::string group) -> Task<RecordRef> {
      reads.fetch_add(1);
      EXPECT_EQ(group, "g1@g.zaravuzu.net");
      co_await gate.pass();  // every other task arrives while this load is in flight
      co_return load(skd_rows({{"444@u.zaravuzu.net", true}}));
    };
    got[static_cast<std::size_t>(i)] = co_await get_or_load(cache, "g1@g.zaravuzu.net", std::move(loader));
  };
  for (int i = 0; i < kTasks; ++i)
    boost::asio::co_spawn(io, lookup(i), ferrule::ferrobase::support::log_stray_exception{"skd lookup"});
  io.poll();
  EXPECT_EQ(reads.load(), 1);
  gate.open();
  io.run();
  EXPECT_EQ(reads.load(), 1);
  for (const RecordRef& r : got) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r, got.front());  // one shared record
  }
  EXPECT_TRUE(contains(*got.front(), "444", 0));
}

TEST(SenderKeyDeviceCacheLoad, AGroupWithoutRowsIsAnEmptyCachedRecord) {
  SenderKeyDeviceCache cache;
  SkdRows none;
  const RecordRef first = run_task(get_or_load(cache, "g2@g.zaravuzu.net", none.loader()));
  const RecordRef second = run_task(get_or_load(cache, "g2@g.zaravuzu.net", none.loader()));
  EXPECT_TRUE(first->devices_by_user.empty());
  EXPECT_EQ(first, second);
  EXPECT_EQ(none.reads->load(), 1);
}

TEST(SenderKeyDeviceCacheInvalidate, HoldersKeepTheOldRecordAndTheNextLookupReloads) {
  SenderKeyDeviceCache cache;
  SkdRows rows{skd_rows({{"444@u.zaravuzu.net", true}})};
  run_task(invalidate_group(cache, "g3@g.zaravuzu.net"));  // not cached: nothing happens
  const RecordRef old = run_task(get_or_load(cache, "g3@g.zaravuzu.net", rows.loader()));
  run_task(invalidate_group(cache, "g3@g.zaravuzu.net"));
  EXPECT_TRUE(contains(*old, "444", 0));
  const RecordRef fresh = run_task(get_or_load(cache, "g3@g.zaravuzu.net", rows.loader()));
  EXPECT_NE(old, fresh);
  EXPECT_EQ(rows.reads->load(), 2);
}

TEST(SenderKeyDeviceCacheForget, DropsEveryGroupListingTheDeviceWhateverItsFlag) {
  SenderKeyDeviceCache cache;
  SkdRows holds{skd_rows({{"444@u.zaravuzu.net", true}, {"444:2@u.zaravuzu.net", true}})};
  SkdRows marked{skd_rows({{"444:2@lid", false}})};  // another server, same user text
  SkdRows other_device{skd_rows({{"444:1@u.zaravuzu.net", true}})};
  run_task([&]() -> Task<void> {
    (void)co_await get_or_load(cache, "ga@g.zaravuzu.net", holds.loader());
    (void)co_await get_or_load(cache, "gb@g.zaravuzu.net", marked.loader());
    (void)co_await get_or_load(cache, "gc@g.zaravuzu.net", other_device.loader());
    co_await forget_devices(cache, "444", 2);
  }());
  EXPECT_FALSE(run_task(cache.table().get("ga@g.zaravuzu.net")).has_value());
  EXPECT_FALSE(run_task(cache.table().get("gb@g.zaravuzu.net")).has_value());
  EXPECT_TRUE(run_task(cache.table().get("gc@g.zaravuzu.net")).has_value());
}

TEST(SenderKeyDeviceCacheForget, InPlaceForgetPatchesTheCachedRecordOnly) {
  SenderKeyDeviceCache cache;
  SkdRows rows{skd_rows({{"444@u.zaravuzu.net", true}, {"444:1@u.zaravuzu.net", true}})};
  const std::vector<Jid> device1 = {skd_jid("444:1@u.zaravuzu.net")};
  run_task(forget_in_place(cache, "g4@g.zaravuzu.net", device1));  // not cached: no load
  EXPECT_EQ(rows.reads->load(), 0);
  const RecordRef record = run_task(get_or_load(cache, "g4@g.zaravuzu.net", rows.loader()));
  run_task(forget_in_place(cache, "g4@g.zaravuzu.net", device1));
  EXPECT_FALSE(contains(*record, "444", 1));
  EXPECT_EQ(record->version.load(), 1u);
  EXPECT_EQ(run_task(get_or_load(cache, "g4@g.zaravuzu.net", rows.loader())), record);  // not reloaded
}

TEST(SenderKeyDeviceCacheExpiry, ARecordNobodyLookedUpForAnHourIsPurged) {
  ferrule::cache::testing::ManualCacheClock clock;
  SenderKeyDeviceCache cache(ferrule::cache::kDefaultSenderKeyDeviceLimit, clock.clock());
  EXPECT_EQ(cache.table().options().max_capacity, 500u);
  SkdRows rows;
  run_task(get_or_load(cache, "g5@g.zaravuzu.net", rows.loader()));
  run_task(get_or_load(cache, "g6@g.zaravuzu.net", rows.loader()));
  clock.set_secs(3'000);
  run_task(get_or_load(cache, "g6@g.zaravuzu.net", rows.loader()));  // g6 was used again
  clock.set_secs(3'600);
  run_task(purge_expired(cache));
  EXPECT_EQ(run_task(cache.table().entry_count()), 1u);
  EXPECT_TRUE(run_task(cache.table().get("g6@g.zaravuzu.net")).has_value());
}

TEST(SenderKeyDeviceCacheLimit, AnUnboundedSettingIsCappedAtTheNetworkCeiling) {
  SenderKeyDeviceCache cache(ferrule::cache::CacheLimit{ferrule::cache::kUnbounded, std::nullopt});
  EXPECT_NE(cache.table().options().max_capacity, ferrule::cache::kUnbounded);
}

}  // namespace
}  // namespace ferrule::sender_key_device_cache

namespace ferrule::sender_key_device_cache {
namespace {

TEST(SenderKeyCachesSettings, FollowTheClientsSettings) {
  const SenderKeyCaches defaults;
  const auto& devices = defaults.sender_key_devices().table().options();
  EXPECT_EQ(devices.max_capacity, 500u);
  ASSERT_TRUE(devices.time_to_idle);
  EXPECT_EQ(devices.time_to_idle->secs, 3'600u);
  EXPECT_FALSE(devices.time_to_live);
  const auto& memo = defaults.skdm_target_cache().options();
  EXPECT_EQ(memo.max_capacity, 512u);
  EXPECT_FALSE(memo.time_to_live || memo.time_to_idle);

  ferrule::cache::ClientCacheConfig config;
  config.sender_key_device_limit = {7, ferrule::cache::CacheDuration{60, 0}};
  config.device_resolution_capacity = 9;
  const SenderKeyCaches configured(config);
  EXPECT_EQ(configured.sender_key_devices().table().options().max_capacity, 7u);
  EXPECT_EQ(configured.sender_key_devices().table().options().time_to_idle->secs, 60u);
  EXPECT_EQ(configured.skdm_target_cache().options().max_capacity, 9u);
}

}  // namespace
}  // namespace ferrule::sender_key_device_cache
