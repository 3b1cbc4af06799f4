#include "framework/theme/color.h"

#include <gtest/gtest.h>

namespace framework::theme {
namespace {

constexpr Palette kLight{.dark = false};
constexpr Palette kDark{.dark = true};

TEST(Mix, RoundsEachChannelAndClearsTransparentResults) {
  EXPECT_EQ(mix(Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}, 0.5f), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(mix(Rgba{10, 20, 30, 255}, Rgba{0, 0, 0, 255}, 0.f), (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(mix(Rgba{200, 100, 50, 0}, Rgba{100, 100, 100, 0}, 0.3f), (Rgba{0, 0, 0, 0}));
}

TEST(Contrast, WcagRatios) {
  EXPECT_NEAR(relative_contrast(Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}), 21.f, 1e-3);
  EXPECT_NEAR(relative_contrast(Rgba{255, 255, 255, 255}, Rgba{0, 0, 0, 255}), 21.f, 1e-3);
  EXPECT_NEAR(relative_contrast(Rgba{118, 118, 118, 255}, Rgba{255, 255, 255, 255}), 4.54f, 0.01f);
  EXPECT_NEAR(relative_contrast(Rgba{9, 9, 9, 0}, Rgba{9, 9, 9, 255}), 1.f, 1e-6) << "alpha is ignored";
}

TEST(HueTextColor, DarkThemeIsAlwaysWhite) {
  for (float hue = 0; hue <= 360; hue += 15) {
    EXPECT_EQ(hue_text_color(kDark, hue), (Rgba{255, 255, 255, 255})) << hue;
  }
}

TEST(HueTextColor, LightThemeDarkensTheHueUntilReadable) {
  EXPECT_EQ(hue_to_rgb(0, 0.2f, 0.1f), (Rgba{77, 26, 26, 255}));
  for (float hue = 0; hue < 360; hue += 7) {
    const Rgba fill = avatar_color(kLight, hue);
    const Rgba text = hue_text_color(kLight, hue);
    EXPECT_GE(relative_contrast(text, fill), 4.5f) << hue;
    EXPECT_EQ(text.a, 255);
    // A darker shade of the same hue, never black on the light fills.
    const Rgba base = hue_to_rgb(hue, 0.2f, 0.1f);
    EXPECT_LE(text.r, base.r);
    EXPECT_LE(text.g, base.g);
    EXPECT_LE(text.b, base.b);
    EXPECT_NE(text, (Rgba{0, 0, 0, 255})) << hue;
  }
  // Hue 0 needs darkening: its base alone is not readable on its fill.
  EXPECT_LT(relative_contrast(hue_to_rgb(0, 0.2f, 0.1f), avatar_color(kLight, 0)), 4.5f);
  EXPECT_NE(hue_text_color(kLight, 0), hue_to_rgb(0, 0.2f, 0.1f));
}

TEST(HueTextColor, Hue360EqualsHue0AndHue300UsesTheSixthSector) {
  EXPECT_EQ(hue_text_color(kLight, 360), hue_text_color(kLight, 0));
  EXPECT_EQ(hue_to_rgb(360, 0.2f, 0.1f), hue_to_rgb(0, 0.2f, 0.1f));
  // Sector 5 is (c, 0, x): at 300 degrees x = c, so red and blue match.
  const Rgba magenta = hue_to_rgb(300, 0.2f, 0.1f);
  EXPECT_EQ(magenta, (Rgba{77, 26, 77, 255}));
  EXPECT_EQ(hue_to_rgb(-30, 0.2f, 0.1f).r, 77) << "a negative hue counts as sector 0";
}

TEST(HueTextColor, UnreachableContrastEndsAtBlack) {
  EXPECT_EQ(darkened_for_contrast(Rgba{77, 26, 26, 255}, Rgba{20, 20, 20, 255}), (Rgba{0, 0, 0, 255}));
}

TEST(AvatarColor, DarkPaletteFillCarriesWhiteText) {
  for (float hue = 0; hue < 360; hue += 11) {
    EXPECT_GE(relative_contrast(Rgba{255, 255, 255, 255}, avatar_color(kDark, hue)), 4.5f) << hue;
    EXPECT_EQ(avatar_color(kLight, hue), avatar_color(kLight, hue));
  }
}

}  // namespace
}  // namespace framework::theme
