// Moving a phone number's device list, sessions and identities to its LID
// when the pair is first learned (real encrypted store file, Signal cache).
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ferrule/src/client/lid_pn/tests/mapping_fixture.h"

namespace ferrule::client::lid_pn::testing {
namespace {

constexpr std::string_view kPhone = "15551230000";
constexpr std::string_view kLid = "123456";

std::string pn_addr(std::uint16_t device) { return address(kPhone, JidServer::Pn, device); }
std::string lid_addr(std::uint16_t device) { return address(kLid, JidServer::Lid, device); }

TEST_F(MappingTest, DeviceListMovesToTheLidInStoreAndCache) {
  const auto list = device_list(std::string(kPhone), 3);
  ASSERT_TRUE(run(store->put_device_list(list)));
  run(topology->fill(std::string(kPhone), std::make_shared<const DeviceList>(list)));
  const auto before = topology->journal().current();

  add(std::string(kLid), std::string(kPhone));

  auto expected = list;
  expected.user = std::string(kLid);
  const auto moved = run(store->get_device_list(std::string(kLid)));
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(**moved, expected);
  EXPECT_FALSE(run(store->get_device_list(std::string(kPhone))).value());
  ASSERT_TRUE(run(topology->cached(std::string(kLid))));
  EXPECT_EQ(*run(topology->cached(std::string(kLid))), expected);
  EXPECT_FALSE(run(topology->cached(std::string(kPhone))));
  const std::vector<std::string> users{std::string(kPhone)};
  EXPECT_TRUE(topology->journal().changed_since(before, users));
}

TEST_F(MappingTest, NewerLidDeviceListIsNotReplacedByThePhoneNumbersOlderOne) {
  ASSERT_TRUE(run(store->put_device_list(device_list(std::string(kPhone), 3, 100))));
  ASSERT_TRUE(run(store->put_device_list(device_list(std::string(kLid), 1, 200))));

  add(std::string(kLid), std::string(kPhone));

  const auto kept = run(store->get_device_list(std::string(kLid)));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->devices.size(), 1U);
  EXPECT_EQ((*kept)->timestamp, 200);
  EXPECT_FALSE(run(store->get_device_list(std::string(kPhone))).value());
}

TEST_F(MappingTest, RefusedDeviceListWriteKeepsThePhoneListAndStillMovesSessions) {
  const auto list = device_list(std::string(kPhone), 2);
  ASSERT_TRUE(run(store->put_device_list(list)));
  run(topology->fill(std::string(kPhone), std::make_shared<const DeviceList>(list)));
  store_session(pn_addr(0), 5);
  store->refuse_device_list_writes = true;

  add(std::string(kLid), std::string(kPhone));

  EXPECT_TRUE(run(store->get_device_list(std::string(kPhone))).value());
  EXPECT_TRUE(run(topology->cached(std::string(kPhone))));
  EXPECT_FALSE(run(store->get_device_list(std::string(kLid))).value());
  EXPECT_EQ(stored_session_tag(lid_addr(0)), 5);
}

TEST_F(MappingTest, EachSessionKeepsTheIdentityOfItsOwnAddress) {
  // Device 1: both addresses have a session; the LID one is live.
  store_session(pn_addr(1), 11);
  store_identity(pn_addr(1), 0xA1);
  store_session(lid_addr(1), 12);
  store_identity(lid_addr(1), 0xB1);
  // Device 2: only the phone number has a session; the LID has a stray identity.
  store_session(pn_addr(2), 21);
  store_identity(pn_addr(2), 0xA2);
  store_identity(lid_addr(2), 0xB2);
  // Device 3: an identity and no session anywhere.
  store_identity(pn_addr(3), 0xA3);
  // Device 4: the LID has a session but no identity; the phone number an identity only.
  store_session(lid_addr(4), 42);
  store_identity(pn_addr(4), 0xA4);

  add(std::string(kLid), std::string(kPhone));

  EXPECT_EQ(stored_session_tag(lid_addr(1)), 12);
  EXPECT_EQ(stored_identity_tag(lid_addr(1)), 0xB1);
  EXPECT_EQ(stored_session_tag(lid_addr(2)), 21);
  EXPECT_EQ(stored_identity_tag(lid_addr(2)), 0xA2);
  EXPECT_EQ(stored_identity_tag(lid_addr(3)), 0xA3);
  EXPECT_EQ(stored_session_tag(lid_addr(4)), 42);
  EXPECT_EQ(stored_identity_tag(lid_addr(4)), -1);
  for (std::uint16_t device = 1; device <= 4; ++device) {
    SCOPED_TRACE(device);
    EXPECT_EQ(stored_session_tag(pn_addr(device)), -1);
    EXPECT_EQ(stored_identity_tag(pn_addr(device)), -1);
  }
}

TEST_F(MappingTest, PassCountersNameWhatHappenedPerDevice) {
  store_session(pn_addr(1), 11);
  store_session(lid_addr(1), 12);
  store_identity(pn_addr(1), 0xA1);
  store_session(pn_addr(2), 21);
  store_identity(pn_addr(2), 0xA2);
  store_identity(pn_addr(3), 0xA3);

  const auto counts =
      run(mapping->migrate_signal_address(jid_of(kPhone, JidServer::Pn), jid_of(kLid, JidServer::Lid)));

  SignalMigrationCounts expected;
  expected.sessions_found = 2;
  expected.sessions_moved = 1;
  expected.pn_sessions_dropped = 1;
  expected.identities_moved = 2;
  expected.pn_identities_removed = 1;
  EXPECT_EQ(counts, expected);
}

TEST_F(MappingTest, FailedIdentityReadLeavesThatDeviceExactlyAsItWas) {
  store_session(pn_addr(1), 11);
  store_identity(pn_addr(1), 0xA1);
  store_session(pn_addr(2), 21);
  store->refuse_identity_reads.insert(lid_addr(1));

  add(std::string(kLid), std::string(kPhone));

  EXPECT_EQ(stored_session_tag(pn_addr(1)), 11);
  EXPECT_EQ(stored_identity_tag(pn_addr(1)), 0xA1);
  EXPECT_EQ(stored_session_tag(lid_addr(1)), -1);
  EXPECT_EQ(stored_session_tag(lid_addr(2)), 21);
  EXPECT_EQ(stored_session_tag(pn_addr(2)), -1);
}

TEST_F(MappingTest, HostedSessionsMoveToTheHostedLidServer) {
  store_session(address(kPhone, JidServer::Hosted, 99), 33);
  store_identity(address(kPhone, JidServer::Hosted, 99), 0xC3);

  add(std::string(kLid), std::string(kPhone));

  EXPECT_EQ(stored_session_tag(address(kLid, JidServer::HostedLid, 99)), 33);
  EXPECT_EQ(stored_identity_tag(address(kLid, JidServer::HostedLid, 99)), 0xC3);
  EXPECT_EQ(stored_session_tag(address(kPhone, JidServer::Hosted, 99)), -1);
  EXPECT_EQ(stored_session_tag(address(kLid, JidServer::Lid, 99)), -1);
}

TEST_F(MappingTest, UnflushedStateOfThePhoneUserIsFlushedEvenWhenNothingMoved) {
  // A device beyond the migrated range: nothing moves, but the cache holds
  // an unflushed entry of the user, which the step writes out.
  const auto far_device = address(kPhone, JidServer::Pn, kMigratedDevices + 5);
  run(signal->put_session(far_device, make_record(77)));

  add(std::string(kLid), std::string(kPhone));

  EXPECT_EQ(stored_session_tag(far_device), 77);
}

TEST_F(MappingTest, TwoLearnersOfTheSamePairAtOnceMoveTheStateOnce) {
  store_session(pn_addr(0), 7);
  store_identity(pn_addr(0), 0xA7);
  ASSERT_TRUE(run(store->put_device_list(device_list(std::string(kPhone), 2))));

  using namespace boost::asio::experimental::awaitable_operators;
  auto both = [](std::shared_ptr<LidPnMapping> m) -> ferrule::ferrobase::support::Task<bool> {
    auto [a, b] = co_await (m->add_mapping(std::string(kLid), std::string(kPhone), LearningSource::Usync) &&
                            m->add_mapping(std::string(kLid), std::string(kPhone), LearningSource::PeerPnMessage));
    co_return a.has_value() && b.has_value();
  };
  EXPECT_TRUE(run(both(mapping)));

  EXPECT_EQ(row(std::string(kLid))->phone_number, kPhone);
  EXPECT_TRUE(run(mapping->is_settled_pair(std::string(kPhone), std::string(kLid))));
  EXPECT_EQ(stored_session_tag(lid_addr(0)), 7);
  EXPECT_EQ(stored_identity_tag(lid_addr(0)), 0xA7);
  EXPECT_EQ(stored_session_tag(pn_addr(0)), -1);
  const auto moved = run(store->get_device_list(std::string(kLid)));
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->devices.size(), 2U);
  EXPECT_FALSE(run(store->get_device_list(std::string(kPhone))).value());
}

TEST_F(MappingTest, NoMigrationWhenThePairIsNotNewForThePhoneNumber) {
  add("300001", std::string(kPhone));
  store_session(pn_addr(0), 8);
  ASSERT_TRUE(run(store->put_device_list(device_list(std::string(kPhone), 1))));

  const auto persisted = run(mapping->persist_and_migrate(
      LidPnEntry{std::make_shared<const std::string>(kLid), std::make_shared<const std::string>(kPhone), 0,
                 LearningSource::Usync},
      false));

  ASSERT_TRUE(persisted);
  EXPECT_EQ(row(std::string(kLid))->created_at, 0);
  EXPECT_EQ(stored_session_tag(pn_addr(0)), 8);
  EXPECT_TRUE(run(store->get_device_list(std::string(kPhone))).value());
}

}  // namespace
}  // namespace ferrule::client::lid_pn::testing
