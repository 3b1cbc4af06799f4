// The device targets of a direct message: hosted and sending devices left
// out, the LID rule, an unknown recipient, and a message to oneself.
#include "ferrule/src/client/device_registry/dm_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/device_registry/tests/registry_fixture.h"

namespace ferrule::client::device_registry::testing {
namespace {

using ::testing::ElementsAre;

class DmDevicesTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    // Own account: devices 0, 2 (this one) and 5.
    put_row(list_of(own_pn_.user.str(), {0, 2, 5}));
  }
  const Jid own_pn_ = pn("15550009").with_device(2);
  const Jid own_lid_ = lid("900900").with_device(2);
  const Jid bob_ = pn("15550002");
};

TEST_F(DmDevicesTest, HostedDevicesAndTheSendingDeviceAreNeverTargets) {
  put_row(list_of(bob_.user.str(), {0, 3, 99, 4}, {false, false, false, true}));
  const auto dm = drive(resolve_dm_devices(registry_, bob_, own_pn_, own_lid_, false));
  ASSERT_TRUE(dm.has_value()) << dm.error().chain_text();
  EXPECT_THAT(dm->targets, ElementsAre(bob_.with_device(0), bob_.with_device(3), own_pn_.with_device(0),
                                       own_pn_.with_device(5)));
  EXPECT_TRUE(dm->complete);
  EXPECT_TRUE(sink_->written.empty());
}

TEST_F(DmDevicesTest, ALidRecipientNeedsTheOwnLidAndGetsTheOwnDevicesUnderIt) {
  const Jid bob_lid = lid("200300");
  put_row(list_of("200300", {0}));
  put_row(list_of(bob_.user.str(), {0}));

  const auto refused = drive(resolve_dm_devices(registry_, bob_lid, own_pn_, std::nullopt, false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), kLidDmBeforeOwnLid);
  EXPECT_TRUE(drive(resolve_dm_devices(registry_, bob_, own_pn_, std::nullopt, false)).has_value());

  const auto dm = drive(resolve_dm_devices(registry_, bob_lid, own_pn_, own_lid_, false));
  ASSERT_TRUE(dm.has_value()) << dm.error().chain_text();
  // The own list was stored and read under the phone number.
  EXPECT_THAT(dm->targets,
              ElementsAre(bob_lid.with_device(0), own_lid_.with_device(0), own_lid_.with_device(5)));
}

TEST_F(DmDevicesTest, AnUnknownRecipientIsTargetedAsGivenAndTheResultIsIncomplete) {
  const Jid stranger = pn("15556666").with_device(0);
  auto out = start(resolve_dm_devices(registry_, stranger, own_pn_, own_lid_, false));
  wait_for_writes(1);  // the warm-up asks the server once
  answer_usync(0, {});
  run_until([&] { return out->has_value(); });
  ASSERT_TRUE(out->value().has_value()) << out->value().error().chain_text();
  EXPECT_THAT(out->value()->targets, ElementsAre(own_pn_.with_device(0), own_pn_.with_device(5), stranger));
  EXPECT_FALSE(out->value()->complete);
  EXPECT_EQ(sink_->written.size(), 1u);
}

TEST_F(DmDevicesTest, AMessageToTheOwnAccountReadsTheOwnListOnce) {
  const auto dm = drive(resolve_dm_devices(registry_, own_pn_.with_device(0), own_pn_, own_lid_, false));
  ASSERT_TRUE(dm.has_value()) << dm.error().chain_text();
  EXPECT_THAT(dm->targets, ElementsAre(own_pn_.with_device(0), own_pn_.with_device(5)));
  EXPECT_TRUE(dm->complete);
  EXPECT_EQ(store_->single_reads, 1);
}

}  // namespace
}  // namespace ferrule::client::device_registry::testing
