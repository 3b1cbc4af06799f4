#include "src/qr/qr.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <string>

namespace orvo::qr {
namespace {

QrMatrix grid(std::size_t width, std::vector<std::uint8_t> modules) { return QrMatrix{std::move(modules), width}; }

TEST(QrEncode, ShortTextGivesAVersion1CodeWithFinderPatterns) {
  const auto matrix = encode("hello");
  ASSERT_TRUE(matrix);
  EXPECT_EQ(matrix->width, 21u);
  ASSERT_EQ(matrix->modules.size(), 21u * 21u);
  // Finder pattern corners and the separator's light module.
  EXPECT_TRUE(matrix->dark(0, 0));
  EXPECT_TRUE(matrix->dark(0, 6));
  EXPECT_FALSE(matrix->dark(0, 7));
  EXPECT_TRUE(matrix->dark(20, 0));
  EXPECT_TRUE(matrix->dark(0, 20));
  EXPECT_FALSE(matrix->dark(1, 1));
}

TEST(QrEncode, LongerPairingTextPicksALargerVersion) {
  const std::string pairing = "2@" + std::string(150, 'A') + ",base64key/+=,another,more";
  const auto matrix = encode(pairing);
  ASSERT_TRUE(matrix);
  EXPECT_GT(matrix->width, 21u);
  EXPECT_EQ((matrix->width - 17) % 4, 0u) << "a QR side is 17 + 4 x version";
}

TEST(QrEncode, TextTooLongForVersion40GivesNone) {
  EXPECT_FALSE(encode(std::string(3000, '\x7f')));
  EXPECT_TRUE(encode(std::string(2000, '\x7f'))) << "level M holds up to 2331 bytes";
}

TEST(QrLayout, ModuleSizeIsWholePhysicalPixelsAndTheSquareIsCentred) {
  const QrMatrix matrix = grid(21, std::vector<std::uint8_t>(21 * 21, 0));
  const auto shapes = layout(matrix, 1.f, PaintRect{0, 0, 290, 300});
  ASSERT_TRUE(shapes);
  EXPECT_EQ(shapes->module_size, 10.f);
  EXPECT_EQ(shapes->square, (PaintRect{0, 5, 290, 295}));
  EXPECT_TRUE(shapes->dark.empty());

  const auto scaled = layout(matrix, 1.5f, PaintRect{0, 0, 100, 100});
  ASSERT_TRUE(scaled);
  const float pixels = scaled->module_size * 1.5f;
  EXPECT_FLOAT_EQ(pixels, std::round(pixels));
  EXPECT_FLOAT_EQ(scaled->module_size, 5.f / 1.5f);  // floor(100 / 29 * 1.5) = 5 pixels
}

TEST(QrLayout, TooSmallOrNotANumberPaintsNothing) {
  const QrMatrix matrix = grid(21, std::vector<std::uint8_t>(21 * 21, 1));
  EXPECT_FALSE(layout(matrix, 1.f, PaintRect{0, 0, 28, 400})) << "28 pixels for 29 modules";
  EXPECT_TRUE(layout(matrix, 1.f, PaintRect{0, 0, 29, 400}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(layout(matrix, 1.f, PaintRect{0, 0, nan, 400}));
}

TEST(QrLayout, RunsOfDarkModulesBecomeOneRectangle) {
  // Row 0 all dark, row 1 alternating, row 2 light, row 3 two runs.
  const QrMatrix matrix = grid(4, {1, 1, 1, 1,  //
                                   1, 0, 1, 0,  //
                                   0, 0, 0, 0,  //
                                   1, 1, 0, 1});
  const auto shapes = layout(matrix, 1.f, PaintRect{0, 0, 120, 120});  // m = 10, square 120
  ASSERT_TRUE(shapes);
  const std::vector<PaintRect> expected = {
      {40, 40, 80, 50},                    // row 0: one run of four
      {40, 50, 50, 60}, {60, 50, 70, 60},  // row 1: one per dark module
      {40, 70, 60, 80}, {70, 70, 80, 80},  // row 3
  };
  EXPECT_EQ(shapes->dark, expected);
}

TEST(QrPaint, DrawsIntoTheWindowDrawList) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(400, 400);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ImGui::NewFrame();
  ImGui::Begin("qr");
  const int before = ImGui::GetWindowDrawList()->CmdBuffer.Size + ImGui::GetWindowDrawList()->VtxBuffer.Size;
  paint(grid(2, {1, 1, 0, 1}), *context, PaintRect{0, 0, 100, 100}, Color{0, 0, 0, 255}, Color{255, 255, 255, 255});
  const int after = ImGui::GetWindowDrawList()->CmdBuffer.Size + ImGui::GetWindowDrawList()->VtxBuffer.Size;
  ImGui::End();
  ImGui::Render();
  ImGui::DestroyContext(context);
  EXPECT_GT(after, before);
}

}  // namespace
}  // namespace orvo::qr
