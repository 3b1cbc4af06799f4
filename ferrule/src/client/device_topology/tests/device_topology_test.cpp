// The device topology's cache operations and what each records in the
// change journal.
#include "ferrule/src/client/device_topology/device_topology.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "testkit/support/run_task.h"

namespace ferrule::client::device_topology {
namespace {

using testkit::support::run_task;

SharedDeviceList list_of(std::string user, std::uint16_t device) {
  auto list = std::make_shared<DeviceList>();
  list->user = std::move(user);
  list->devices.push_back({.device_id = device});
  return list;
}

class DeviceTopologyTest : public ::testing::Test {
 protected:
  DeviceTopology topology_{cache::new_device_list_cache(cache::kDefaultDeviceListLimit, nullptr)};
};

TEST_F(DeviceTopologyTest, FillCachesWithoutRecordingAChange) {
  run_task(topology_.fill("100200", list_of("100200", 3)));
  EXPECT_EQ(topology_.journal().current(), 0u);
  const auto got = run_task(topology_.cached("100200"));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->devices.at(0).device_id, 3);
}

TEST_F(DeviceTopologyTest, StoreManyWritesEveryListAndRecordsOneChange) {
  run_task(topology_.store_many({{"100200", list_of("100200", 1)}, {"300400", list_of("300400", 2)}},
                                {"100200", "15551234", "300400"}));
  EXPECT_EQ(topology_.journal().current(), 1u);
  EXPECT_TRUE(topology_.journal().changed_since(0, std::vector<std::string>{"15551234"}));
  EXPECT_NE(run_task(topology_.cached("100200")), nullptr);
  EXPECT_NE(run_task(topology_.cached("300400")), nullptr);
}

TEST_F(DeviceTopologyTest, ForgetDropsTheListAndRecordsTheUserEvenWhenNothingWasCached) {
  run_task(topology_.fill("100200", list_of("100200", 1)));
  run_task(topology_.forget("100200"));
  EXPECT_EQ(run_task(topology_.cached("100200")), nullptr);
  run_task(topology_.forget("never-cached"));
  EXPECT_EQ(topology_.journal().current(), 2u);
  EXPECT_TRUE(topology_.journal().changed_since(1, std::vector<std::string>{"never-cached"}));
}

TEST_F(DeviceTopologyTest, TheLockHasOneHolderAtATime) {
  auto first = run_task(topology_.lock());
  // A second task would queue; try the lock instead of spawning one.
  asio::io_context io;
  bool second_taken = false;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto second = co_await topology_.lock();
        second_taken = true;
      },
      ferrule::ferrobase::support::log_stray_exception{"second holder"});
  io.poll();
  EXPECT_FALSE(second_taken);
  EXPECT_EQ(topology_.lock_waiting(), 1u);
  first.release();
  io.restart();
  io.run();
  EXPECT_TRUE(second_taken);
}

TEST_F(DeviceTopologyTest, StoreRecordsTheUserAndBothIdentityTextsOnce) {
  const auto snapshot = topology_.journal().current();
  run_task(topology_.store("100200", list_of("100200", 2), {"100200", "15551234"}));
  EXPECT_EQ(topology_.journal().current(), snapshot + 1);
  EXPECT_EQ(topology_.journal().key_count(), 2u) << "the user text repeated in the identity counts once";
  for (const char* user : {"100200", "15551234"}) {
    EXPECT_TRUE(topology_.journal().changed_since(snapshot, std::vector<std::string>{user})) << user;
  }
  EXPECT_FALSE(topology_.journal().changed_since(snapshot, std::vector<std::string>{"other"}));
  ASSERT_NE(run_task(topology_.cached("100200")), nullptr);
}

TEST(DeviceListCacheBoundTest, TheTwentyThousandAndFirstUserEvictsAndAnHourOldListIsGone) {
  auto now = std::make_shared<std::uint64_t>(0);
  DeviceTopology topology(cache::new_device_list_cache(cache::kDefaultDeviceListLimit, nullptr, [now] { return *now; }));
  for (int i = 0; i <= 20'000; ++i) run_task(topology.fill("u" + std::to_string(i), list_of("u", 0)));
  run_task(topology.purge_expired());
  EXPECT_EQ(run_task(topology.cache().memory_cache()->entry_count()), 20'000u);
  *now = 3'600ull * 1'000'000'000ull;
  EXPECT_EQ(run_task(topology.cached("u20000")), nullptr) << "written 3600 seconds ago";
}

TEST(DeviceTopologyJournalTest, AnAttachedLidPnCacheRecordsItsPairChanges) {
  auto topology =
      std::make_shared<DeviceTopology>(cache::new_device_list_cache(cache::kDefaultDeviceListLimit, nullptr));
  auto pairs = cache::new_lid_pn_caches({}, nullptr);
  attach_change_journal(topology, *pairs);
  const auto snapshot = topology->journal().current();
  const auto learn = [](std::shared_ptr<cache::LidPnCache> cache) -> Task<void> {
    auto held = co_await cache->lock();
    co_await cache::lid_pn_cache::insert(*cache, cache::LidPnEntry{.lid = std::make_shared<const std::string>("100200"),
                                                                   .phone_number = std::make_shared<const std::string>("15551234"),
                                                                   .created_at = 5,
                                                                   .learning_source = cache::LearningSource::Usync});
  };
  run_task(learn(pairs));
  EXPECT_GT(topology->journal().current(), snapshot);
  EXPECT_TRUE(topology->journal().changed_since(snapshot, std::vector<std::string>{"15551234"}));
  EXPECT_TRUE(topology->journal().changed_since(snapshot, std::vector<std::string>{"100200"}));
  // The topology gone, the cache still works and records nothing.
  topology.reset();
  run_task(learn(pairs));
}

}  // namespace
}  // namespace ferrule::client::device_topology
