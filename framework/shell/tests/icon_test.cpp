#include "framework/shell/icon.h"

#include <gtest/gtest.h>

namespace framework::shell {
namespace {

std::array<int, 4> pixel(const IconPixels& icon, int x, int y) {
  const auto at = (static_cast<std::size_t>(y) * icon.size + x) * 4;
  return {icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3]};
}

TEST(Icon, BuiltInIconHasTileBubbleAndTransparentCorners) {
  const auto icon = render_builtin_icon(128);
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->size, 128);
  ASSERT_EQ(icon->rgba.size(), 128u * 128u * 4u);
  EXPECT_EQ(pixel(*icon, 0, 0)[3], 0) << "outside the tile";
  EXPECT_EQ(pixel(*icon, 127, 127)[3], 0);
  EXPECT_EQ(pixel(*icon, 40, 72), (std::array{255, 255, 255, 255})) << "inside the bubble";
  const auto tile = pixel(*icon, 110, 110);
  EXPECT_EQ(tile[3], 255);
  EXPECT_GT(tile[1], tile[0]) << "teal: more green than red";
  const auto chevron = pixel(*icon, 64, 54);  // (256, 216) on the canvas
  EXPECT_EQ(chevron, (std::array{0x0d, 0x85, 0x7a, 255}));
  EXPECT_FALSE(render_builtin_icon(0));
}

TEST(Icon, RoundBadgeIsAFilledCircleWithInset2) {
  const auto badge = round_badge_pixels(128);
  ASSERT_EQ(badge.size, 128);
  EXPECT_EQ(pixel(badge, 64, 64)[3], 255);
  EXPECT_EQ(pixel(badge, 0, 64)[3], 0) << "radius 62 leaves the outer 2 pixels empty";
  EXPECT_EQ(pixel(badge, 0, 0)[3], 0);
  EXPECT_EQ(pixel(badge, 3, 64)[3], 255);
  int partial = 0;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      const int alpha = pixel(badge, x, y)[3];
      if (alpha > 0 && alpha < 255) ++partial;
    }
  }
  EXPECT_GT(partial, 100) << "the edge is anti-aliased";
}

}  // namespace
}  // namespace framework::shell
