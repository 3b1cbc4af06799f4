#include "framework/theme/color.h"

#include <algorithm>
#include <cmath>

namespace framework::theme {

namespace {

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr float kReadableContrast = 4.5f;
constexpr float kDarkenStep = 0.05f;

std::uint8_t channel(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

float mix_channel(std::uint8_t a, std::uint8_t b, float t) {
  return static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t;
}

float linear(std::uint8_t c) {
  const float v = static_cast<float>(c) / 255.f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float luminance(Rgba c) { return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b); }

// Mixes `base` toward black in 0.05 steps until `good` holds for the
// result, or the factor reaches 1.
template <class Good>
Rgba darken_until(Rgba base, Good good) {
  float t = 0.f;
  Rgba mixed = mix(base, kBlack, t);
  while (!good(mixed) && t < 1.f) {
    t = std::min(t + kDarkenStep, 1.f);
    mixed = mix(base, kBlack, t);
  }
  return mixed;
}

}  // namespace

Rgba mix(Rgba a, Rgba b, float t) {
  const Rgba result{channel(mix_channel(a.r, b.r, t)), channel(mix_channel(a.g, b.g, t)),
                    channel(mix_channel(a.b, b.b, t)), channel(mix_channel(a.a, b.a, t))};
  if (result.a == 0) return Rgba{0, 0, 0, 0};
  return result;
}

float relative_contrast(Rgba a, Rgba b) {
  const float la = luminance(a);
  const float lb = luminance(b);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

Rgba hue_to_rgb(float hue, float chroma, float offset) {
  const float h = hue / 60.f;
  const float x = chroma * (1.f - std::fabs(std::fmod(h, 2.f) - 1.f));
  int sector = static_cast<int>(std::floor(h));
  if (h < 0.f) sector = 0;
  sector = std::min(sector, 5);
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = chroma, g = x, b = 0; break;
    case 1: r = x, g = chroma, b = 0; break;
    case 2: r = 0, g = chroma, b = x; break;
    case 3: r = 0, g = x, b = chroma; break;
    case 4: r = x, g = 0, b = chroma; break;
    default: r = chroma, g = 0, b = x; break;
  }
  return Rgba{channel((r + offset) * 255.f), channel((g + offset) * 255.f), channel((b + offset) * 255.f), 255};
}

Rgba avatar_color(const Palette& palette, float hue) {
  if (!palette.dark) return hue_to_rgb(hue, 0.342f, 0.449f);
  const Rgba base = hue_to_rgb(hue, 0.3192f, 0.2604f);
  return darken_until(base, [](Rgba fill) { return relative_contrast(kWhite, fill) >= kReadableContrast; });
}

Rgba darkened_for_contrast(Rgba base, Rgba fill) {
  return darken_until(base, [fill](Rgba text) { return relative_contrast(text, fill) >= kReadableContrast; });
}

Rgba hue_text_color(const Palette& palette, float hue) {
  if (palette.dark) return kWhite;
  return darkened_for_contrast(hue_to_rgb(hue, 0.2f, 0.1f), avatar_color(palette, hue));
}

}  // namespace framework::theme
