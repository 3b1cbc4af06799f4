// Lookups of the device registry over the real store: both keys of a user,
// LID first, cache before store, store failures read as misses, and the
// invalidation of a user.
#include "ferrule/src/client/device_registry/registry_lookups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/device_registry/device_jids.h"
#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/client/device_registry/tests/registry_fixture.h"

namespace ferrule::client::device_registry::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RegistryLookupsTest : public RegistryFixture {};

TEST(DeviceJidsTest, BuildsFromTheQueriedJidWithTheServerOfEachEntry) {
  const auto list = list_of("ignored", {0, 4}, {false, true});
  struct Case {
    JidServer queried;
    JidServer plain;
    JidServer hosted;
  };
  for (const auto& c : {Case{JidServer::Pn, JidServer::Pn, JidServer::Hosted},
                        Case{JidServer::Hosted, JidServer::Pn, JidServer::Hosted},
                        Case{JidServer::Lid, JidServer::Lid, JidServer::HostedLid},
                        Case{JidServer::HostedLid, JidServer::Lid, JidServer::HostedLid},
                        Case{JidServer::Bot, JidServer::Bot, JidServer::Bot}}) {
    Jid queried = pn("555");
    queried.server = c.queried;
    queried.device = 9;
    queried.agent = 2;
    EXPECT_THAT(device_jids(queried, list),
                ElementsAre(device(pn("555"), 0, c.plain), device(pn("555"), 4, c.hosted)))
        << static_cast<int>(c.queried);
  }
}

TEST_F(RegistryLookupsTest, PhoneNumberUserStoredUnderItsLidIsFoundAsPhoneNumberDevices) {
  learn_pair("100200", "15551234");
  put_row(list_of("100200", {0, 5, 7}, {false, false, true}));

  const auto found = drive(get_devices_from_registry(registry_, pn("15551234")));
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT(*found, ElementsAre(device(pn("15551234"), 0, JidServer::Pn), device(pn("15551234"), 5, JidServer::Pn),
                                  device(pn("15551234"), 7, JidServer::Hosted)));
  // Written back under the key it was read from; the next lookup never
  // reaches the store.
  ASSERT_NE(cached("100200"), nullptr);
  const int reads = store_->single_reads;
  EXPECT_TRUE(drive(get_devices_from_registry(registry_, pn("15551234"))).has_value());
  EXPECT_EQ(store_->single_reads, reads);
}

TEST_F(RegistryLookupsTest, AUserWithoutMappingIsLookedUpUnderItsOwnTextOnly) {
  put_row(list_of("15559999", {0}));
  const auto found = drive(get_devices_from_registry(registry_, pn("15559999")));
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT(*found, ElementsAre(device(pn("15559999"), 0, JidServer::Pn)));
  EXPECT_EQ(store_->single_reads, 1);
}

TEST_F(RegistryLookupsTest, AnEmptyStoredListCountsAsMissingAndIsNotCached) {
  put_row(list_of("15550000", {}));
  EXPECT_FALSE(drive(get_devices_from_registry(registry_, pn("15550000"))).has_value());
  const auto batch = drive(get_devices_batch(registry_, {pn("15550000")}));
  EXPECT_THAT(batch.devices, IsEmpty());
  EXPECT_THAT(batch.not_found, ElementsAre(pn("15550000")));
  EXPECT_EQ(cached("15550000"), nullptr);
}

TEST_F(RegistryLookupsTest, AStoreErrorOnOneKeyDoesNotStopTheOtherKey) {
  learn_pair("100200", "15551234");
  put_row(list_of("15551234", {0, 2}));
  store_->fail_reads = {"100200"};
  const auto found = drive(get_devices_from_registry(registry_, pn("15551234")));
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT(*found, ElementsAre(device(pn("15551234"), 0, JidServer::Pn), device(pn("15551234"), 2, JidServer::Pn)));
}

TEST_F(RegistryLookupsTest, BatchReadsTheCacheThenAllMissesInOneStoreCall) {
  learn_pair("300400", "15552222");
  drive_void(registry_.topology->fill("15551111", std::make_shared<const DeviceList>(list_of("15551111", {0}))));
  put_row(list_of("300400", {0, 3}));
  put_row(list_of("15553333", {0}));

  const auto batch =
      drive(get_devices_batch(registry_, {pn("15553333"), pn("15551111"), pn("15552222"), pn("15554444")}));
  // Cache hits first, then store hits in the order of the JIDs.
  EXPECT_THAT(batch.devices, ElementsAre(device(pn("15551111"), 0, JidServer::Pn),
                                         device(pn("15553333"), 0, JidServer::Pn),
                                         device(pn("15552222"), 0, JidServer::Pn),
                                         device(pn("15552222"), 3, JidServer::Pn)));
  EXPECT_THAT(batch.not_found, ElementsAre(pn("15554444")));
  EXPECT_EQ(store_->batch_reads, 1);
  EXPECT_EQ(store_->single_reads, 0);
  EXPECT_NE(cached("300400"), nullptr);
}

TEST_F(RegistryLookupsTest, AFailedBatchReadIsAMissNotAnError) {
  put_row(list_of("15553333", {0}));
  store_->fail_batch_reads = true;
  const auto batch = drive(get_devices_batch(registry_, {pn("15553333")}));
  EXPECT_THAT(batch.devices, IsEmpty());
  EXPECT_THAT(batch.not_found, ElementsAre(pn("15553333")));
}

TEST_F(RegistryLookupsTest, InvalidationEmptiesBothKeysAndRecordsTheChangeEvenWhenAStoreDeleteFails) {
  learn_pair("100200", "15551234");
  put_row(list_of("100200", {0, 1}));
  put_row(list_of("15551234", {0, 1}));
  drive_void(registry_.topology->fill("100200", std::make_shared<const DeviceList>(list_of("100200", {0, 1}))));
  drive_void(registry_.topology->fill("15551234", std::make_shared<const DeviceList>(list_of("15551234", {0, 1}))));
  store_->fail_deletes = {"100200"};
  const auto before = registry_.topology->journal().current();

  drive_void(invalidate_device_cache(registry_, "15551234"));

  EXPECT_EQ(cached("100200"), nullptr);
  EXPECT_EQ(cached("15551234"), nullptr);
  EXPECT_FALSE(stored_row("15551234").has_value());
  EXPECT_TRUE(stored_row("100200").has_value());  // its delete failed
  // Both keys are journalled, so an answer asked before this is dropped.
  for (const std::string user : {"100200", "15551234"}) {
    EXPECT_TRUE(registry_.topology->journal().changed_since(before, std::vector<std::string>{user})) << user;
  }
  EXPECT_FALSE(registry_.topology->journal().changed_since(before, std::vector<std::string>{"15550000"}));
}

TEST_F(RegistryLookupsTest, ForgettingADeviceSenderKeyDeletesItsRowsUnderEveryAddressForm) {
  learn_pair("100200", "15551234");
  const auto result = drive(forget_device_sender_keys(registry_, "100200", 3));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_THAT(store_->deleted_sender_key_rows,
              ElementsAre(device(pn("15551234"), 3, JidServer::Pn).to_string(),
                          device(pn("100200"), 3, JidServer::Lid).to_string(),
                          device(pn("15551234"), 3, JidServer::Hosted).to_string(),
                          device(pn("100200"), 3, JidServer::HostedLid).to_string()));
}

}  // namespace
}  // namespace ferrule::client::device_registry::testing
