#include "src/qr/qr.h"

#include <imgui.h>
#include <qrencode.h>

#include <cmath>
#include <memory>
#include <string>

namespace orvo::qr {

namespace {

struct QrCodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

float number_or_zero(float value) { return std::isnan(value) ? 0.f : value; }

ImU32 to_imgui(Color color) { return IM_COL32(color.r, color.g, color.b, color.a); }

}  // namespace

std::optional<QrMatrix> encode(std::string_view text) {
  // Version 0 lets the generator pick the smallest version; the 8-bit hint
  // lets it choose numeric or alphanumeric segments where they are shorter.
  std::unique_ptr<QRcode, QrCodeDeleter> code;
  if (text.find('\0') == std::string_view::npos) {
    const std::string terminated(text);
    code.reset(QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, /*casesensitive=*/1));
  } else {
    code.reset(QRcode_encodeData(static_cast<int>(text.size()),
                                 reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
  }
  if (!code || code->width <= 0) return std::nullopt;
  QrMatrix matrix;
  matrix.width = static_cast<std::size_t>(code->width);
  matrix.modules.resize(matrix.width * matrix.width);
  for (std::size_t i = 0; i < matrix.modules.size(); ++i) {
    matrix.modules[i] = (code->data[i] & 1U) != 0 ? 1 : 0;  // bit 0: dark module
  }
  return matrix;
}

std::optional<QrShapes> layout(const QrMatrix& matrix, float pixels_per_point, PaintRect rect) {
  const float width = number_or_zero(rect.max_x - rect.min_x);
  const float height = number_or_zero(rect.max_y - rect.min_y);
  const float side = std::min(width, height);
  const float cells = static_cast<float>(matrix.width + 2 * kQuietZone);
  const float p = pixels_per_point;
  const float m = std::floor(side / cells * p) / p;
  if (!(m > 0.f)) return std::nullopt;

  QrShapes shapes;
  shapes.module_size = m;
  const float square = cells * m;
  const float centre_x = (rect.min_x + rect.max_x) / 2.f;
  const float centre_y = (rect.min_y + rect.max_y) / 2.f;
  shapes.square = PaintRect{centre_x - square / 2.f, centre_y - square / 2.f, centre_x + square / 2.f,
                            centre_y + square / 2.f};
  const float origin_x = shapes.square.min_x + static_cast<float>(kQuietZone) * m;
  const float origin_y = shapes.square.min_y + static_cast<float>(kQuietZone) * m;
  for (std::size_t r = 0; r < matrix.width; ++r) {
    std::size_t j = 0;
    while (j < matrix.width) {
      if (!matrix.dark(r, j)) {
        ++j;
        continue;
      }
      std::size_t i = j;
      while (i < matrix.width && matrix.dark(r, i)) ++i;
      shapes.dark.push_back(PaintRect{origin_x + static_cast<float>(j) * m, origin_y + static_cast<float>(r) * m,
                                      origin_x + static_cast<float>(i) * m,
                                      origin_y + static_cast<float>(r + 1) * m});
      j = i;
    }
  }
  return shapes;
}

void paint(const QrMatrix& matrix, ImGuiContext& context, PaintRect rect, Color dark, Color light) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(&context);
  const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
  if (const auto shapes = layout(matrix, ppp > 0.f ? ppp : 1.f, rect)) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const PaintRect& s = shapes->square;
    list->AddRectFilled(ImVec2(s.min_x, s.min_y), ImVec2(s.max_x, s.max_y), to_imgui(light), kSquareRounding,
                        ImDrawFlags_RoundCornersAll);
    for (const PaintRect& d : shapes->dark) {
      list->AddRectFilled(ImVec2(d.min_x, d.min_y), ImVec2(d.max_x, d.max_y), to_imgui(dark), 0.f,
                          ImDrawFlags_None);
    }
  }
  ImGui::SetCurrentContext(previous);
}

}  // namespace orvo::qr
