#include "ferrule/ferrobase/src/store/device/device.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::store::device {
namespace {

TEST(DevicePropsTest, DefaultsAreTheCompanionsUserAgentValues) {
  const DeviceProps props;
  EXPECT_EQ(props.os, "Desktop");
  EXPECT_EQ(props.version, "0.1.0");
  EXPECT_EQ(props.manufacturer, "");
  EXPECT_EQ(props.language, "en");
  EXPECT_EQ(props.country, "US");
  EXPECT_FALSE(props.device_model.has_value());
  EXPECT_EQ(props.platform_code, 14);
  EXPECT_TRUE(props.has_web_info);
  EXPECT_FALSE(props.login_flag);
}

}  // namespace
}  // namespace ferrule::ferrobase::store::device
