// font_flags.h - the desktop's font rendering options applied to a font set.
//
// The theme code keeps four on/off flags taken from the desktop's font
// settings (empty until first set). When it installs a font set it applies
// them to every font through apply_font_flags.
#ifndef FRAMEWORK_SHELL_FONT_FLAGS_H
#define FRAMEWORK_SHELL_FONT_FLAGS_H

#include <array>

struct ImFontAtlas;

namespace framework::shell {

/// The four flags: [0] hinting, [1] anti-aliasing, [2] sub-pixel layout
/// (unused here), [3] sharp glyph edges.
using FontFlagSet = std::array<bool, 4>;

/// For every font of the atlas, in order: makes its data owned by the atlas
/// (copying data another owner still holds) and sets its rendering from the
/// flags: flag 1 snaps glyphs to whole pixels (the hinting), flag 2 turns on
/// horizontal oversampling (smoother anti-aliased edges), flag 4 raises the
/// rasterizer's contrast. Flag 3 is not used. Call before the atlas is built.
void apply_font_flags(ImFontAtlas& atlas, const FontFlagSet& flags);

}  // namespace framework::shell

#endif  // FRAMEWORK_SHELL_FONT_FLAGS_H
