// Tests of the companion's kind and display name.
#include "ferrule/src/pair_code/companion_display.h"

#include <gtest/gtest.h>

namespace ferrule::pair_code {
namespace {

TEST(CompanionDisplayNameTest, KindAndNameFromOverrideTypeCustomNameAndOs) {
  const struct {
    std::uint8_t override_kind;
    std::optional<std::string> custom;
    std::int32_t platform_type;
    std::string os;
    DeviceDisplayName expected;
  } cases[] = {
      {kNoPlatformKind, "  Office PC  ", 6, "Windows 11", {1, "Edge (Office PC)"}},
      {kNoPlatformKind, std::nullopt, 0, "Plan 9", {8, "Chrome (Linux)"}},
      {12, "Tablet", 0, "", {12, "Android (Tablet)"}},
      {kNoPlatformKind, "   ", 2, "Windows", {2, "Firefox (Windows)"}},
      {kNoPlatformKind, std::nullopt, -1, "", {8, "Chrome (Linux)"}},
      {0, std::nullopt, 6, "macOS Sonoma", {0, "Chrome (Mac OS)"}},
      {kNoPlatformKind,
       "\xC2\xA0\xE3\x80\x80"
       "Den\xE2\x80\x83",
       21,
       "",
       {7, "Chrome (Den)"}},
      {kNoPlatformKind, std::nullopt, 26, "iPhone OS", {0, "Chrome (iOS)"}},
      {kNoPlatformKind, std::nullopt, 4, "Ubuntu 22.04", {4, "Opera (Linux)"}},
      {kNoPlatformKind, std::nullopt, 31, "android 14", {8, "Chrome (Android)"}},
      {9, std::nullopt, 0, "Windows", {9, "Android (Windows)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.name);
    EXPECT_EQ(device_display_name(c.override_kind, c.custom, c.platform_type, c.os), c.expected);
  }
}

TEST(CompanionDisplayNameTest, PlatformTypeTableCoversEveryType) {
  const std::pair<std::uint8_t, std::vector<std::int32_t>> table[] = {
      {0, {1, 9, 16, 17, 26, 27, 28, 29, 30}},
      {1, {6}},
      {2, {2}},
      {3, {3}},
      {4, {4}},
      {5, {5}},
      {6, {7}},
      {7, {21}},
      {8, {-1, 0, 8, 10, 11, 12, 13, 14, 15, 18, 19, 20, 22, 23, 24, 25}},
  };
  std::size_t covered = 0;
  for (const auto& [kind, types] : table) {
    for (const auto type : types) {
      EXPECT_EQ(kind_for_platform_type(type), kind) << type;
      ++covered;
    }
  }
  EXPECT_EQ(covered, 32U);
}

TEST(CompanionDisplayNameTest, OsClassification) {
  const struct {
    const char* os;
    std::optional<CompanionOs> expected;
  } cases[] = {
      {"Windows 10", CompanionOs::Windows},
      {"  darwin ", CompanionOs::MacOs},
      {"Mac OS X", CompanionOs::MacOs},
      {"iPadOS", CompanionOs::Ios},
      {"ios", CompanionOs::Ios},
      {"bios", std::nullopt},
      {"Android", CompanionOs::Android},
      {"Arch", CompanionOs::Linux},
      {"archlinux", CompanionOs::Linux},
      {"monarch", std::nullopt},
      {"ChromeOS", CompanionOs::Linux},
      {"Desktop", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    EXPECT_EQ(platform_from_os_name(c.os), c.expected);
    EXPECT_EQ(is_recognized_os(c.os), c.expected.has_value());
  }
}

TEST(CompanionDisplayNameTest, PairCodeDisplayTrimsTheCallersTextAndCoercesUnknownOs) {
  EXPECT_EQ(companion_display(kNoPlatformKind, "  Desk  ", "Linux").display, "Chrome (Desk)");
  const auto coerced = companion_display(1, std::nullopt, "Desktop");
  EXPECT_EQ(coerced.display, "Edge (Linux)");
  EXPECT_TRUE(coerced.os_coerced);
  EXPECT_EQ(coerced.platform_id, "2");
  EXPECT_EQ(companion_display(10, std::nullopt, "Windows").display, "Android (Windows)");
  // Without a kind, the pairing properties' platform type decides it.
  const auto by_type = companion_display(kNoPlatformKind, std::nullopt, "Linux", 6);
  EXPECT_EQ(by_type.platform_kind, 1);
  EXPECT_EQ(by_type.platform_id, "2");
  EXPECT_EQ(by_type.display, "Edge (Linux)");
  EXPECT_EQ(companion_display(kNoPlatformKind, std::nullopt, "Linux", 0).platform_id, "9");
  EXPECT_EQ(companion_display(3, std::nullopt, "Linux", 6).platform_id, "4");  // an explicit kind wins
}

}  // namespace
}  // namespace ferrule::pair_code
