#include "framework/shell/icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace framework::shell {

namespace {

// The icon is drawn on a 512-unit canvas and sampled 4 x 4 times per pixel.
constexpr float kCanvas = 512.f;
constexpr int kSamples = 4;

struct Rgb {
  float r, g, b;
};

constexpr Rgb kTileTop{0x11, 0xa1, 0x90};
constexpr Rgb kTileBottom{0x0a, 0x6a, 0x62};
constexpr Rgb kChevron{0x0d, 0x85, 0x7a};

// Rounded-square tile whose sides bulge to the canvas edges at 24 and 488:
// a superellipse of exponent 5 centred on the canvas.
bool in_tile(float x, float y) {
  const float dx = std::fabs(x - 256.f) / 232.f;
  const float dy = std::fabs(y - 256.f) / 232.f;
  return std::pow(dx, 5.f) + std::pow(dy, 5.f) <= 1.f;
}

bool in_rounded_rect(float x, float y, float left, float top, float width, float height, float radius) {
  const float cx = std::clamp(x, left + radius, left + width - radius);
  const float cy = std::clamp(y, top + radius, top + height - radius);
  const float dx = x - cx;
  const float dy = y - cy;
  return x >= left && x <= left + width && y >= top && y <= top + height &&
         dx * dx + dy * dy <= radius * radius;
}

// Signed area test: is p on the left of the edge a -> b?
float edge(float ax, float ay, float bx, float by, float px, float py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

bool in_triangle(float px, float py, const std::array<float, 6>& t) {
  const float d1 = edge(t[0], t[1], t[2], t[3], px, py);
  const float d2 = edge(t[2], t[3], t[4], t[5], px, py);
  const float d3 = edge(t[4], t[5], t[0], t[1], px, py);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

// The bubble: a 296 x 236 rectangle at (108, 122), radius 110, with a tail
// running down to the lower left near (108, 414).
bool in_bubble(float x, float y) {
  if (in_rounded_rect(x, y, 108.f, 122.f, 296.f, 236.f, 110.f)) return true;
  return in_triangle(x, y, {150.f, 300.f, 108.f, 414.f, 240.f, 340.f});
}

float distance_to_segment(float px, float py, float ax, float ay, float bx, float by) {
  const float vx = bx - ax;
  const float vy = by - ay;
  const float t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.f, 1.f);
  const float dx = px - (ax + t * vx);
  const float dy = py - (ay + t * vy);
  return std::sqrt(dx * dx + dy * dy);
}

// The chevron through (184, 272), (256, 200), (328, 272), 46 units wide with
// round caps and joins.
bool in_chevron(float x, float y) {
  const float d = std::min(distance_to_segment(x, y, 184.f, 272.f, 256.f, 200.f),
                           distance_to_segment(x, y, 256.f, 200.f, 328.f, 272.f));
  return d <= 23.f;
}

struct Sample {
  float r = 0, g = 0, b = 0, a = 0;
};

Sample shade(float x, float y) {
  if (!in_tile(x, y)) return {};
  const float t = std::clamp((x + y) / (2.f * kCanvas), 0.f, 1.f);
  Sample s{kTileTop.r + (kTileBottom.r - kTileTop.r) * t, kTileTop.g + (kTileBottom.g - kTileTop.g) * t,
           kTileTop.b + (kTileBottom.b - kTileTop.b) * t, 255.f};
  // White sheen: 22 % at the top, none half-way down.
  const float sheen = std::max(0.f, 0.22f * (1.f - y / (kCanvas / 2)));
  s.r += (255.f - s.r) * sheen;
  s.g += (255.f - s.g) * sheen;
  s.b += (255.f - s.b) * sheen;
  if (in_chevron(x, y)) return {kChevron.r, kChevron.g, kChevron.b, 255.f};
  if (in_bubble(x, y)) return {255.f, 255.f, 255.f, 255.f};
  return s;
}

std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::optional<IconPixels> render_builtin_icon(int size) {
  if (size < 1) return std::nullopt;
  IconPixels icon{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  const float scale = kCanvas / static_cast<float>(size);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Sample sum;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const float x = (static_cast<float>(px) + (static_cast<float>(sx) + 0.5f) / kSamples) * scale;
          const float y = (static_cast<float>(py) + (static_cast<float>(sy) + 0.5f) / kSamples) * scale;
          const Sample s = shade(x, y);
          // Premultiplied accumulation so edges blend toward transparency.
          sum.r += s.r * s.a;
          sum.g += s.g * s.a;
          sum.b += s.b * s.a;
          sum.a += s.a;
        }
      }
      const auto at = (static_cast<std::size_t>(py) * size + px) * 4;
      const float alpha = sum.a / (kSamples * kSamples);
      icon.rgba[at + 0] = sum.a > 0 ? to_byte(sum.r / sum.a) : 0;
      icon.rgba[at + 1] = sum.a > 0 ? to_byte(sum.g / sum.a) : 0;
      icon.rgba[at + 2] = sum.a > 0 ? to_byte(sum.b / sum.a) : 0;
      icon.rgba[at + 3] = to_byte(alpha);
    }
  }
  return icon;
}

IconPixels round_badge_pixels(int size) {
  size = std::max(size, 0);
  IconPixels icon{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  const float centre = static_cast<float>(size) / 2.f;
  const float radius = centre - 2.f;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      const float dx = static_cast<float>(px) + 0.5f - centre;
      const float dy = static_cast<float>(py) + 0.5f - centre;
      // One pixel of linear fall-off across the edge.
      const float coverage = std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.f, 1.f);
      const auto at = (static_cast<std::size_t>(py) * size + px) * 4;
      icon.rgba[at + 0] = static_cast<std::uint8_t>(kTileTop.r);
      icon.rgba[at + 1] = static_cast<std::uint8_t>(kTileTop.g);
      icon.rgba[at + 2] = static_cast<std::uint8_t>(kTileTop.b);
      icon.rgba[at + 3] = to_byte(coverage * 255.f);
    }
  }
  return icon;
}

IconPixels window_icon(int size) {
  if (auto icon = render_builtin_icon(size)) return std::move(*icon);
  return round_badge_pixels(size);
}

}  // namespace framework::shell
