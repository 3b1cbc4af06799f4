#include "framework/shell/font_flags.h"

#include <imgui.h>

#include <cstring>

namespace framework::shell {

namespace {

// Makes the font's bytes belong to the atlas, so changing its settings never
// touches data another font set still uses.
void own_font_data(ImFontConfig& config) {
  if (config.FontDataOwnedByAtlas || config.FontData == nullptr || config.FontDataSize <= 0) return;
  void* copy = IM_ALLOC(static_cast<size_t>(config.FontDataSize));
  std::memcpy(copy, config.FontData, static_cast<size_t>(config.FontDataSize));
  config.FontData = copy;
  config.FontDataOwnedByAtlas = true;
}

}  // namespace

void apply_font_flags(ImFontAtlas& atlas, const FontFlagSet& flags) {
  for (ImFontConfig& config : atlas.ConfigData) {
    own_font_data(config);
    config.PixelSnapH = flags[0];
    config.OversampleH = flags[1] ? 3 : 1;
    config.OversampleV = 1;
    config.RasterizerMultiply = flags[3] ? 1.2f : 1.0f;
  }
}

}  // namespace framework::shell
