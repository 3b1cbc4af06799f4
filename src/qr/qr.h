// qr.h - a text as a QR code, painted crisply into a rectangle.
//
// The login screen shows the pairing text as a QR code for the phone to
// scan. Every module covers a whole number of physical pixels, the code keeps
// its quiet zone of 4 modules, and dark modules of a row are merged into one
// rectangle per run.
#ifndef SRC_QR_QR_H
#define SRC_QR_QR_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct ImGuiContext;

namespace orvo::qr {

/// A QR code's modules, row after row: 1 = dark, 0 = light. The quiet zone
/// is not part of the grid.
struct QrMatrix {
  std::vector<std::uint8_t> modules;
  std::size_t width = 0;  ///< modules per side
  [[nodiscard]] bool dark(std::size_t row, std::size_t column) const {
    return modules[row * width + column] != 0;
  }
};

/// A rectangle in interface points.
struct PaintRect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
  friend bool operator==(const PaintRect&, const PaintRect&) = default;
};

/// An 8-bit straight-alpha colour.
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

/// What paint() draws: the light square (corner radius 4) and one dark
/// rectangle per run of dark modules in a row.
struct QrShapes {
  PaintRect square;
  float module_size = 0;
  std::vector<PaintRect> dark;
};

/// The number of modules the quiet zone adds on each side.
inline constexpr std::size_t kQuietZone = 4;
/// Corner radius of the light square, in points.
inline constexpr float kSquareRounding = 4.f;

/// Encodes the text's UTF-8 bytes with error correction level M in the
/// smallest version that holds them; none when no version does.
[[nodiscard]] std::optional<QrMatrix> encode(std::string_view text);

/// The shapes of the code in `rect` at `pixels_per_point`; none when the
/// rectangle is too small for one physical pixel per module.
[[nodiscard]] std::optional<QrShapes> layout(const QrMatrix& matrix, float pixels_per_point, PaintRect rect);

/// Paints the code into `rect` with the context's current window draw list.
/// Must be called between the context's NewFrame and Render.
void paint(const QrMatrix& matrix, ImGuiContext& context, PaintRect rect, Color dark, Color light);

}  // namespace orvo::qr

#endif  // SRC_QR_QR_H
