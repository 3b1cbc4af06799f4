#include "ferrule/src/cache/device_list_cache.h"
#include "ferrule/src/cache/group_routing_cache.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/tests/fake_cache_store.h"
#include "ferrule/src/cache/tests/manual_cache_clock.h"
#include "testkit/support/run_task.h"

namespace ferrule::cache {
namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using testing::FakeStore;
using testing::ManualCacheClock;
using testkit::support::run_task;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Task = ferrule::ferrobase::support::Task<void>;

/// The warn lines the typed caches log while it lives.
class CacheLog {
 public:
  CacheLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    logger_ = ferrule::ferrobase::support::logger_for("ferrule::cache_store");
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~CacheLog() { std::erase(logger_->sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink_)); }
  CacheLog(const CacheLog&) = delete;
  CacheLog& operator=(const CacheLog&) = delete;
  /// Each line without its end-of-line.
  [[nodiscard]] std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

std::shared_ptr<const DeviceList> list_of(std::string user, std::uint16_t device) {
  return std::make_shared<const DeviceList>(DeviceList{std::move(user), {{0, std::nullopt, false}, {device, 3, false}},
                                                       1'700'000'000, "2:ph", std::nullopt});
}

constexpr CacheLimit kTtlHour{100, CacheDuration{3600, 0}};

TEST(TypedCacheStore, GetOfAKeyNeverSetMissesWithoutALogLine) {
  auto store = std::make_shared<FakeStore>();
  const CacheLog log;
  const auto cache = new_device_list_cache(kTtlHour, store);
  EXPECT_EQ(run_task(cache.get("u1")), nullptr);
  EXPECT_EQ(store->calls, 1);
  EXPECT_TRUE(log.lines().empty());
}

TEST(TypedCacheStore, SetWritesCompactJsonWithTheTtlAndGetReturnsAnEqualNewRecord) {
  auto store = std::make_shared<FakeStore>();
  const auto cache = new_device_list_cache(kTtlHour, store);
  const auto list = list_of("u1", 7);
  run_task(cache.set("u1", list));
  const auto& record = store->records.at({"device_registry", "u1"});
  EXPECT_EQ(record.bytes,
            R"({"user":"u1","devices":[{"device_id":0,"key_index":null,"is_hosted":false},)"
            R"({"device_id":7,"key_index":3,"is_hosted":false}],"timestamp":1700000000,"phash":"2:ph"})");
  EXPECT_EQ(record.ttl, kTtlHour.time_to_live);
  const auto back = run_task(cache.get("u1"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, *list);
  EXPECT_NE(back, list);  // a new record, not the handle that was set
  EXPECT_NE(run_task(cache.get("u1")), back);
  run_task(cache.remove("u1"));
  EXPECT_TRUE(store->records.empty());
}

TEST(TypedCacheStore, UnreadableRecordLogsEachReadAndStaysInTheStore) {
  auto store = std::make_shared<FakeStore>();
  const std::string bad = R"({"user":"u1","devices":[],"timestamp":1} trailing)";
  store->records[{"device_registry", "u1"}] = FakeStore::Record{bad, std::nullopt};
  const CacheLog log;
  const auto cache = new_device_list_cache(kTtlHour, store);
  EXPECT_EQ(run_task(cache.get("u1")), nullptr);
  EXPECT_EQ(run_task(cache.get("u1")), nullptr);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_THAT(line, HasSubstr("warning TypedCache[device_registry]: deserialise failed for u1: "));
    EXPECT_THAT(line, HasSubstr("parse error"));
  }
  EXPECT_EQ(store->records.at({"device_registry", "u1"}).bytes, bad);
}

TEST(TypedCacheStore, AFailingStoreLogsOneLinePerCallAndNeverFailsTheCaller) {
  auto store = std::make_shared<FakeStore>();
  store->fail = true;
  const CacheLog log;
  const auto cache = new_device_list_cache(kTtlHour, store);
  run_task([&]() -> Task {
    EXPECT_EQ(co_await cache.get("u1"), nullptr);
    co_await cache.set("u1", list_of("u1", 1));
    co_await cache.remove("u1");
  }());
  EXPECT_THAT(log.lines(), ElementsAre("warning TypedCache[device_registry]: get(u1) error: store down",
                                       "warning TypedCache[device_registry]: set(u1) error: store down",
                                       "warning TypedCache[device_registry]: delete(u1) error: store down"));
  EXPECT_EQ(store->calls, 3);
}

TEST(TypedCacheStore, ARecordThatCannotBeWrittenNeverReachesTheStore) {
  auto store = std::make_shared<FakeStore>();
  const CacheLog log;
  const auto cache = new_device_list_cache(kTtlHour, store);
  run_task(cache.set("u1", list_of("\xff", 1)));
  EXPECT_EQ(store->calls, 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], HasSubstr("warning TypedCache[device_registry]: serialise failed for u1: "));
}

TEST(TypedCacheStore, MaintainMakesNoStoreCall) {
  auto store = std::make_shared<FakeStore>();
  const auto cache = new_device_list_cache(kTtlHour, store);
  run_task(cache.maintain());
  EXPECT_EQ(store->calls, 0);
}

TEST(TypedCacheMemory, CapacityZeroStoresNothing) {
  const auto cache = new_device_list_cache(CacheLimit{0, std::nullopt}, nullptr);
  EXPECT_EQ(cache.backend(), TypedCacheBackend::Memory);
  run_task([&]() -> Task {
    co_await cache.set("u1", list_of("u1", 1));
    EXPECT_EQ(co_await cache.get("u1"), nullptr);
    co_await cache.remove("u1");
  }());
}

TEST(TypedCacheMemory, ReturnsTheSharedRecordAndMaintainPurgesExpiredOnes) {
  ManualCacheClock clock;
  const auto cache = new_device_list_cache(kDefaultDeviceListLimit, nullptr, clock.clock());
  ASSERT_NE(cache.memory_cache(), nullptr);
  EXPECT_EQ(cache.memory_cache()->options().max_capacity, 20'000u);
  const auto list = list_of("u1", 1);
  run_task(cache.set("u1", list));
  EXPECT_EQ(run_task(cache.get("u1")), list);
  clock.set_secs(3600);
  run_task(cache.maintain());
  EXPECT_EQ(run_task(cache.memory_cache()->entry_count()), 0u);
}

Jid group(std::string_view id) {
  Jid j;
  j.user = CompactText(id);
  j.server = JidServer::Group;
  return j;
}

TEST(GroupRoutingCache, KeysByTheGroupJidInMemoryAndByItsTextInAStore) {
  GroupRoutingInfo info;
  info.participants = {group("p")};
  info.participants[0].server = JidServer::Lid;
  info.addressing_mode = AddressingMode::Lid;
  const auto record = std::make_shared<const GroupRoutingInfo>(info);

  const auto memory = new_group_routing_cache(kDefaultGroupRoutingLimit, nullptr);
  run_task(memory.set(group("g1"), record));
  EXPECT_EQ(run_task(memory.get(group("g1"))), record);
  Jid other_device = group("g1");
  other_device.device = 1;
  EXPECT_EQ(run_task(memory.get(other_device)), nullptr);

  auto store = std::make_shared<FakeStore>();
  const auto stored = new_group_routing_cache(kDefaultGroupRoutingLimit, store);
  run_task(stored.set(group("g1"), record));
  ASSERT_EQ(store->records.size(), 1u);
  EXPECT_EQ(store->records.begin()->first, (std::pair<std::string, std::string>{"group", group("g1").to_string()}));
  const auto back = run_task(stored.get(group("g1")));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, info);
}

}  // namespace
}  // namespace ferrule::cache
