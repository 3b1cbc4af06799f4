#include "ferrule/src/client/device_registry/device_user_key.h"

#include <gtest/gtest.h>

namespace ferrule::client::device_registry {
namespace {

TEST(DeviceUserKey, DebugFormsNameTheFields) {
  EXPECT_EQ((DeviceUserKey{DeviceUserKey::LidWithPn{"100200", "15551234"}}.debug()),
            R"(LidWithPn { lid: "100200", pn: "15551234" })");
  EXPECT_EQ((DeviceUserKey{DeviceUserKey::PnWithLid{"100200", "15551234"}}.debug()),
            R"(PnWithLid { lid: "100200", pn: "15551234" })");
  EXPECT_EQ((DeviceUserKey{DeviceUserKey::Unknown{"15551234"}}.debug()), R"(Unknown { user: "15551234" })");
}

TEST(DeviceUserKey, TheVariantIsPartOfTheKey) {
  const DeviceUserKey lid{DeviceUserKey::LidWithPn{"1", "2"}};
  const DeviceUserKey pn{DeviceUserKey::PnWithLid{"1", "2"}};
  EXPECT_NE(lid, pn);
  EXPECT_EQ(lid, (DeviceUserKey{DeviceUserKey::LidWithPn{"1", "2"}}));
}

}  // namespace
}  // namespace ferrule::client::device_registry
