// The devices of a direct message: hosted and sending devices left out
// (the sending device by user, server and device together), the LID rule,
// an unknown recipient, a message to oneself, the forced refresh and the
// memo checked against the change journal.
#include "ferrule/src/client/device_resolution/direct_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/device_registry/tests/registry_fixture.h"
#include "ferrule/src/client/device_topology/change_journal.h"

namespace ferrule::client::device_resolution {
namespace {

using device_registry::testing::lid;
using device_registry::testing::list_of;
using device_registry::testing::pn;
using device_registry::testing::RegistryFixture;
using ferrule::ferrobase::binary::JidServer;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class DirectDevicesTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    // Own account: devices 0, 2 (this one) and 5.
    put_row(list_of(own_pn_.user.str(), {0, 2, 5}));
  }
  std::expected<std::shared_ptr<const ferrule::send::ResolvedDevices>, GeneralError> resolve(
      const Jid& recipient, std::optional<Jid> own_lid, bool force = false) {
    return drive(
        resolve_direct_devices(registry_, memo_, recipient, recipient, own_pn_, std::move(own_lid), force));
  }
  void record_change(std::string user) { registry_.topology->journal().record({std::move(user)}); }
  ferrule::send::ResolvedDevices retain_recipient_devices_of(std::vector<Jid> devices) const {
    return ferrule::send::retain_recipient_devices(std::move(devices), own_pn_, own_lid_);
  }

  const Jid own_pn_ = pn("15550009").with_device(2);
  const Jid own_lid_ = lid("900900").with_device(2);
  const Jid bob_ = pn("15550002");
  DmDeviceResolution memo_{16, true};
};

TEST_F(DirectDevicesTest, HostedDevicesAndTheSendingDeviceAreNeverTargets) {
  put_row(list_of(bob_.user.str(), {0, 3, 99, 4}, {false, false, false, true}));
  const auto set = resolve(bob_, own_lid_);
  ASSERT_TRUE(set.has_value()) << set.error().chain_text();
  EXPECT_THAT((*set)->recipient_devices(), UnorderedElementsAre(bob_.with_device(0), bob_.with_device(3)));
  EXPECT_THAT((*set)->own_devices(), UnorderedElementsAre(own_pn_.with_device(0), own_pn_.with_device(5)));
  EXPECT_TRUE(sink_->written.empty());
}

// A contact whose phone number has the own LID's digits, listed with the
// sending device's number, is somebody else: its device stays a target.
TEST_F(DirectDevicesTest, DigitsOfTheOwnLidOnAnotherServerAreNotTheOwnAccount) {
  const Jid twin = pn(own_lid_.user.str());
  put_row(list_of(twin.user.str(), {0, 2}));
  const auto collected = drive(collect_direct_devices(registry_, twin, twin, own_pn_, own_lid_, false));
  ASSERT_TRUE(collected.has_value()) << collected.error().chain_text();
  EXPECT_THAT(collected->devices, ElementsAre(own_pn_.with_device(0), own_pn_.with_device(5),
                                              twin.with_device(0), twin.with_device(2)));
  EXPECT_TRUE(collected->complete);
  const auto set = retain_recipient_devices_of(collected->devices);
  EXPECT_THAT(set.recipient_devices(), UnorderedElementsAre(twin.with_device(0), twin.with_device(2)));

  EXPECT_FALSE(is_own_recipient(twin, own_pn_, own_lid_));
  EXPECT_FALSE(is_own_recipient(lid(own_pn_.user.str()), own_pn_, own_lid_));
  EXPECT_TRUE(is_own_recipient(own_pn_.with_device(0), own_pn_, own_lid_));
  EXPECT_TRUE(is_own_recipient(own_lid_.with_device(0), own_pn_, own_lid_));
  EXPECT_FALSE(is_own_recipient(own_lid_.with_device(0), own_pn_, std::nullopt));
}

TEST_F(DirectDevicesTest, TheSendingDeviceIsLeftOutUnderItsLidForm) {
  learn_pair(own_lid_.user.str(), own_pn_.user.str());
  put_row(list_of(own_lid_.user.str(), {0, 2, 7}));
  put_row(list_of(bob_.user.str(), {0}));
  const auto collected = drive(collect_direct_devices(registry_, bob_, bob_, own_pn_, own_lid_, false));
  ASSERT_TRUE(collected.has_value()) << collected.error().chain_text();
  for (const auto& device : collected->devices) {
    EXPECT_FALSE(device.device == 2 &&
                 (device.user.view() == own_pn_.user.view() || device.user.view() == own_lid_.user.view()))
        << device.to_string();
  }
  EXPECT_NE(std::ranges::find(collected->devices, bob_.with_device(0)), collected->devices.end());
}

TEST_F(DirectDevicesTest, ALidRecipientNeedsTheOwnLidAndGetsTheOwnDevicesUnderIt) {
  const Jid bob_lid = lid("200300");
  put_row(list_of("200300", {0}));
  const auto refused = resolve(bob_lid, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), kLidDmBeforeOwnLid);

  const auto set = resolve(bob_lid, own_lid_);
  ASSERT_TRUE(set.has_value()) << set.error().chain_text();
  EXPECT_THAT((*set)->recipient_devices(), ElementsAre(bob_lid.with_device(0)));
  EXPECT_THAT((*set)->own_devices(), UnorderedElementsAre(own_lid_.with_device(0), own_lid_.with_device(5)));
}

TEST_F(DirectDevicesTest, AnUnknownRecipientWhoseWarmupFailsIsTargetedAsGivenAndNotCached) {
  const Jid stranger = pn("15556666");
  auto out = start(resolve_direct_devices(registry_, memo_, stranger, stranger, own_pn_, own_lid_, false));
  wait_for_writes(1);  // the warm-up asks the server once
  const auto id = ferrule::client::test::id_of(sink_->written.at(0));
  ASSERT_TRUE(client_->deliver_response(ferrule::client::test::answer(id, "error", {})));
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  const auto& set = *out->value().value();
  EXPECT_THAT(set.recipient_devices(), ElementsAre(stranger));
  EXPECT_THAT(set.own_devices(), UnorderedElementsAre(own_pn_.with_device(0), own_pn_.with_device(5)));
  EXPECT_FALSE(drive(memo_.cache().get(stranger)).has_value());
}

TEST_F(DirectDevicesTest, AMessageToTheOwnAccountReadsTheOwnListOnce) {
  const auto collected = drive(
      collect_direct_devices(registry_, own_pn_.to_bare(), own_pn_.to_bare(), own_pn_, own_lid_, false));
  ASSERT_TRUE(collected.has_value()) << collected.error().chain_text();
  EXPECT_THAT(collected->devices, ElementsAre(own_pn_.with_device(0), own_pn_.with_device(5)));
  EXPECT_TRUE(collected->complete);
  EXPECT_EQ(store_->single_reads, 1);
}

TEST_F(DirectDevicesTest, TheMemoIsReusedRestampedAndDroppedByTheJournal) {
  put_row(list_of(bob_.user.str(), {0, 3}));
  const auto first = resolve(bob_, own_lid_);
  ASSERT_TRUE(first.has_value());
  // Unchanged journal: the very same set.
  const auto again = resolve(bob_, own_lid_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), first->get());

  // A change of an unrelated user: still the same set, stamped anew.
  record_change("15557777");
  const auto unrelated = resolve(bob_, own_lid_);
  ASSERT_TRUE(unrelated.has_value());
  EXPECT_EQ(unrelated->get(), first->get());
  EXPECT_EQ(drive(memo_.cache().get(bob_))->sequence, registry_.topology->journal().current());

  // A change of the recipient: resolved anew.
  put_row(list_of(bob_.user.str(), {0, 3, 8}));
  drive_void(registry_.topology->forget(bob_.user.str()));
  const auto changed = resolve(bob_, own_lid_);
  ASSERT_TRUE(changed.has_value());
  EXPECT_NE(changed->get(), first->get());
  EXPECT_THAT((*changed)->recipient_devices(),
              UnorderedElementsAre(bob_.with_device(0), bob_.with_device(3), bob_.with_device(8)));

  // Resolved before the own LID was known: not used once it is.
  const auto without_lid = resolve(bob_, std::nullopt);
  ASSERT_TRUE(without_lid.has_value());
  EXPECT_NE(without_lid->get(), changed->get());
  EXPECT_EQ(drive(memo_.cache().get(bob_))->own_lid, std::nullopt);
}

TEST_F(DirectDevicesTest, AForcedRefreshAsksTheServerAndBypassesTheMemo) {
  put_row(list_of(bob_.user.str(), {0}));
  auto out = start(resolve_direct_devices(registry_, memo_, bob_, bob_, own_pn_, own_lid_, true));
  wait_for_writes(1);
  answer_usync(0, {device_registry::testing::usync_user(bob_, {0, 4}, "h1"),
                   device_registry::testing::usync_user(own_pn_.to_bare(), {0, 2, 5}, "h2")});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_THAT(out->value().value()->recipient_devices(),
              UnorderedElementsAre(bob_.with_device(0), bob_.with_device(4)));
  EXPECT_EQ(sink_->written.size(), 1U);
  EXPECT_FALSE(drive(memo_.cache().get(bob_)).has_value());
}

TEST_F(DirectDevicesTest, KeyHashesCoverBothFormsOfEveryUser) {
  learn_pair(own_lid_.user.str(), own_pn_.user.str());
  const std::vector<Jid> devices{bob_.with_device(1)};
  const auto keys = drive(direct_key_hashes(registry_, bob_, own_pn_, std::nullopt, devices));
  using device_topology::member_key;
  std::vector<std::uint64_t> expected{member_key(bob_.user.view()), member_key(own_pn_.user.view()),
                                      member_key(own_lid_.user.view())};
  device_topology::sort_dedup(expected);
  EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace ferrule::client::device_resolution
