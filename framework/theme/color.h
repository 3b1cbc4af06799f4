// color.h - colour arithmetic of the theme: mixing, contrast, avatar colours.
#ifndef FRAMEWORK_THEME_COLOR_H
#define FRAMEWORK_THEME_COLOR_H

#include <cstdint>

namespace framework::theme {

/// An 8-bit RGBA colour with straight (not premultiplied) alpha.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

/// The theme's colour set; only what the avatar colours need so far.
struct Palette {
  bool dark = false;  ///< the palette is a dark theme
};

/// Each channel (alpha too) as round(a + (b - a) * t), clamped to 0..255; a
/// result with alpha 0 is transparent black.
[[nodiscard]] Rgba mix(Rgba a, Rgba b, float t);

/// The WCAG contrast ratio of two colours (alpha ignored), 1 to 21; the
/// order of the arguments does not matter.
[[nodiscard]] float relative_contrast(Rgba a, Rgba b);

/// A hexagonal hue-to-RGB conversion: for hue in degrees, chroma c and
/// lightness offset o, each channel is (value + o) * 255, rounded and
/// clamped; alpha 255.
[[nodiscard]] Rgba hue_to_rgb(float hue, float chroma, float offset);

/// The opaque fill of a picture-less avatar for a hue.
[[nodiscard]] Rgba avatar_color(const Palette& palette, float hue);

/// `base` mixed toward black in steps of 0.05 until its contrast against
/// `fill` reaches 4.5, or black itself (factor 1) when it never does.
[[nodiscard]] Rgba darkened_for_contrast(Rgba base, Rgba fill);

/// The colour of the initials on that fill: white on a dark theme, else a
/// dark shade of the hue with a contrast of at least 4.5 where possible.
[[nodiscard]] Rgba hue_text_color(const Palette& palette, float hue);

}  // namespace framework::theme

#endif  // FRAMEWORK_THEME_COLOR_H
