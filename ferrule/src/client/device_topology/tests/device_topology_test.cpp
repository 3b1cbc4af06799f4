// The device topology's cache operations and what each records in the
// change journal.
#include "ferrule/src/client/device_topology/device_topology.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/support/spawn.h"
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

}  // namespace
}  // namespace ferrule::client::device_topology
