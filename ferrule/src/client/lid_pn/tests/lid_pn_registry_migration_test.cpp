// Moving a phone number's device-registry row to its LID: the cases around
// missing, empty and doubled rows and refused store writes.
#include <gtest/gtest.h>

#include "ferrule/src/client/lid_pn/tests/mapping_fixture.h"

namespace ferrule::client::lid_pn::testing {
namespace {

using ferrule::ferrobase::store_backend::DeviceList;

class RegistryMigrationTest : public MappingTest {
 protected:
  std::optional<DeviceList> stored(const std::string& user) {
    auto read = run(store->get_device_list(user));
    EXPECT_TRUE(read);
    return read ? *read : std::nullopt;
  }
  void migrate() { run(mapping->migrate_device_registry("P", "L")); }
  /// The topology lock is free again.
  void expect_lock_free() {
    auto hold = run(topology->lock());
    EXPECT_EQ(topology->lock_waiting(), 0U);
  }
};

TEST_F(RegistryMigrationTest, WithoutAPhoneRowNothingIsWrittenOrRecorded) {
  const auto before = topology->journal().current();
  migrate();
  EXPECT_FALSE(stored("L"));
  EXPECT_EQ(topology->journal().current(), before);
  expect_lock_free();
}

TEST_F(RegistryMigrationTest, EmptyAndNewerPhoneListsReplaceTheLidRow) {
  struct Case {
    const char* name;
    std::size_t phone_devices;
    std::optional<std::int64_t> lid_row_time;  // a LID row older than the phone's
  };
  const Case cases[] = {{"empty list", 0, std::nullopt}, {"older LID row", 3, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(store->put_device_list(device_list("P", c.phone_devices, 500))));
    if (c.lid_row_time) {
      ASSERT_TRUE(run(store->put_device_list(device_list("L", 1, *c.lid_row_time))));
    }
    migrate();
    const auto moved = stored("L");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->devices.size(), c.phone_devices);
    EXPECT_EQ(moved->timestamp, 500);
    EXPECT_FALSE(stored("P"));
    ASSERT_TRUE(run(topology->cached("L")));
    EXPECT_EQ(run(topology->cached("L"))->devices.size(), c.phone_devices);
    expect_lock_free();
    ASSERT_TRUE(run(store->delete_device_list("L")));
  }
}

TEST_F(RegistryMigrationTest, RefusedWriteKeepsThePhoneRowAndCacheButRecordsBothUsers) {
  const auto list = device_list("P", 2);
  ASSERT_TRUE(run(store->put_device_list(list)));
  run(topology->fill("P", std::make_shared<const DeviceList>(list)));
  const auto before = topology->journal().current();
  store->refuse_device_list_writes = true;
  migrate();
  EXPECT_TRUE(stored("P"));
  EXPECT_FALSE(stored("L"));
  EXPECT_TRUE(run(topology->cached("P")));
  EXPECT_FALSE(run(topology->cached("L")));
  for (const std::string user : {"P", "L"}) {
    const std::vector<std::string> users{user};
    EXPECT_TRUE(topology->journal().changed_since(before, users)) << user;
  }
  expect_lock_free();
}

TEST_F(RegistryMigrationTest, RefusedDeleteLeavesTheListReachableUnderTheLid) {
  const auto list = device_list("P", 2);
  ASSERT_TRUE(run(store->put_device_list(list)));
  run(topology->fill("P", std::make_shared<const DeviceList>(list)));
  store->refuse_device_list_deletes = true;
  migrate();
  ASSERT_TRUE(stored("L"));
  EXPECT_TRUE(run(topology->cached("L")));
  EXPECT_TRUE(stored("P")) << "the phone row stays in the store";
  EXPECT_FALSE(run(topology->cached("P"))) << "but is no longer cached";
  expect_lock_free();
}

}  // namespace
}  // namespace ferrule::client::lid_pn::testing
