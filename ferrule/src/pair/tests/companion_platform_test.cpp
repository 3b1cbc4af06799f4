// The platform kind of an OS name.
#include "ferrule/src/pair/companion_platform.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace ferrule::pair {
namespace {

struct PlatformCase {
  std::string_view name;
  std::optional<CompanionPlatform> expected;
};

TEST(CompanionPlatform, OsNamesAreClassifiedByTheFirstMatchingTest) {
  const PlatformCase cases[] = {
      {"  Windows 11  ", CompanionPlatform::Windows},
      {"Mac OS X", CompanionPlatform::MacOs},
      {"Darwin", CompanionPlatform::MacOs},
      {"iPadOS", CompanionPlatform::Ios},
      {"ios", CompanionPlatform::Ios},
      {"my-ios-box", CompanionPlatform::Ios},
      {"kiosk", std::nullopt},
      {"Arch Linux", CompanionPlatform::Linux},
      {"arch", CompanionPlatform::Linux},
      {"CrOS", CompanionPlatform::Linux},
      {"ChromeOS", CompanionPlatform::Linux},
      {"Android 14", CompanionPlatform::Android},
      {"Windows Subsystem for Android", CompanionPlatform::Windows},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"\xC2\xA0Ubuntu\xE3\x80\x80", CompanionPlatform::Linux},
      {"Haiku", std::nullopt},
      {"monarch", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_from_os_name(c.name), c.expected) << "\"" << c.name << "\"";
  }
}

}  // namespace
}  // namespace ferrule::pair
