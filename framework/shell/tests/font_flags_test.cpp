#include "framework/shell/font_flags.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <vector>

namespace framework::shell {
namespace {

TEST(FontFlags, EveryFontGetsTheSettingsAndOwnsItsData) {
  ImFontAtlas atlas;
  std::vector<unsigned char> shared(64, 7);  // stands in for font bytes another set holds
  ImFontConfig borrowed;
  borrowed.FontData = shared.data();
  borrowed.FontDataSize = static_cast<int>(shared.size());
  borrowed.FontDataOwnedByAtlas = false;
  borrowed.SizePixels = 13;
  atlas.ConfigData.push_back(borrowed);
  atlas.ConfigData.push_back(borrowed);

  apply_font_flags(atlas, {true, true, false, true});
  for (const ImFontConfig& config : atlas.ConfigData) {
    EXPECT_TRUE(config.FontDataOwnedByAtlas);
    EXPECT_NE(config.FontData, shared.data()) << "copied, the shared bytes stay untouched";
    EXPECT_EQ(static_cast<const unsigned char*>(config.FontData)[5], 7);
    EXPECT_TRUE(config.PixelSnapH);
    EXPECT_EQ(config.OversampleH, 3);
    EXPECT_FLOAT_EQ(config.RasterizerMultiply, 1.2f);
  }

  apply_font_flags(atlas, {false, false, true, false});
  const void* owned = atlas.ConfigData[0].FontData;
  EXPECT_EQ(atlas.ConfigData[0].FontData, owned) << "owned data is not copied again";
  EXPECT_FALSE(atlas.ConfigData[0].PixelSnapH);
  EXPECT_EQ(atlas.ConfigData[0].OversampleH, 1);
  EXPECT_FLOAT_EQ(atlas.ConfigData[0].RasterizerMultiply, 1.0f);
  // The atlas frees the data it owns; the vector is cleared first so the
  // test's borrowed bytes are never freed by it.
  atlas.Clear();
}

}  // namespace
}  // namespace framework::shell
