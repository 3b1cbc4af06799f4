// The client's send resolver answers the devices of a direct message from
// its one memo (the same shared set while the registry is unchanged, a new
// one when the memo is off) and the devices of a group from the registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/context_impl/client_send_resolver.h"
#include "ferrule/src/client/device_registry/tests/registry_fixture.h"

namespace ferrule::client::context_impl {
namespace {

using device_registry::testing::list_of;
using device_registry::testing::pn;
using device_registry::testing::RegistryFixture;
using ::testing::ElementsAre;

class SendResolverDevicesTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    put_row(list_of(own_.user.str(), {0, 1}));
    put_row(list_of(bob_.user.str(), {0, 6}));
  }
  const Jid own_ = pn("15550009").with_device(1);
  const Jid bob_ = pn("15550002");
};

TEST_F(SendResolverDevicesTest, DirectSetsAreSharedOnlyWhileTheMemoIsOn) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "memo on" : "memo off");
    ClientSendResolver resolver(registry_, sessions::PrekeyChecks{}, {.capacity = 4, .enabled = enabled});
    const auto first = drive(resolver.resolve_direct_devices(bob_, bob_, own_, std::nullopt, false));
    const auto second = drive(resolver.resolve_direct_devices(bob_, bob_, own_, std::nullopt, false));
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->get() == second->get(), enabled);
    EXPECT_THAT((*second)->recipient_devices(), ::testing::UnorderedElementsAre(bob_, bob_.with_device(6)));
    EXPECT_THAT((*second)->own_devices(), ElementsAre(own_.with_device(0)));
  }
  EXPECT_TRUE(sink_->written.empty());
}

TEST_F(SendResolverDevicesTest, GroupDevicesComeFromTheRegistryWithoutARequest) {
  ClientSendResolver resolver(registry_, sessions::PrekeyChecks{});
  ferrule::ferrobase::cached_records::GroupRoutingInfo group;
  group.participants = {bob_};
  const auto devices = drive(resolver.resolve_group_devices(group, own_, false));
  ASSERT_TRUE(devices.has_value()) << devices.error().chain_text();
  EXPECT_THAT(*devices,
              ::testing::UnorderedElementsAre(bob_, bob_.with_device(6), own_.with_device(0), own_));
  EXPECT_TRUE(sink_->written.empty());
}

}  // namespace
}  // namespace ferrule::client::context_impl
