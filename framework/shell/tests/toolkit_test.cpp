// Opens real windows: the test run provides a display (Xvfb in CI).
#include <gtest/gtest.h>
#include <SDL.h>
#include <imgui.h>

#include <cstdlib>
#include <string>

#include "framework/shell/toolkit.h"

namespace framework::shell {
namespace {

class CountingApp : public WindowApp {
 public:
  explicit CountingApp(int close_after) : close_after_(close_after) {}
  void update(ImGuiContext& context) override {
    EXPECT_EQ(ImGui::GetCurrentContext(), &context);
    ImGui::Begin("probe");
    ImGui::TextUnformatted("frame");
    ImGui::End();
    display_width = ImGui::GetIO().DisplaySize.x;
    ++frames;
  }
  bool close_requested() const override { return frames >= close_after_; }
  void on_exit() override { ++exits; }

  int frames = 0;
  int exits = 0;
  float display_width = 0;

 private:
  int close_after_;
};

TEST(Toolkit, RunsFramesAndReturnsWhenTheWindowCloses) {
  ASSERT_TRUE(display_available()) << "tests need a display (run them under xvfb-run)";
  WindowOptions options;
  options.width = 640;
  options.height = 480;
  options.vsync = false;
  CountingApp app(/*close_after=*/3);
  auto result = run_window(options, app);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(app.frames, 3);
  EXPECT_EQ(app.exits, 1);
  EXPECT_FLOAT_EQ(app.display_width, 640.f);

  // The toolkit returned to its caller: a second window opens in the same process.
  CountingApp again(/*close_after=*/1);
  ASSERT_TRUE(run_window(options, again));
  EXPECT_EQ(again.frames, 1);
}

TEST(Toolkit, QuitEventClosesTheWindow) {
  ASSERT_TRUE(display_available());
  struct QuitOnSecondFrame : CountingApp {
    QuitOnSecondFrame() : CountingApp(/*close_after=*/100) {}
    void update(ImGuiContext& context) override {
      CountingApp::update(context);
      if (frames == 2) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
      }
    }
  } app;
  WindowOptions options;
  options.vsync = false;
  ASSERT_TRUE(run_window(options, app));
  EXPECT_EQ(app.frames, 3) << "the frame after the quit event is the last";
  EXPECT_EQ(app.exits, 1);
}

TEST(Toolkit, FailsClearlyWithoutADisplay) {
  const std::string saved = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  CountingApp app(1);
  auto result = run_window(WindowOptions{}, app);
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no display is available (set DISPLAY or WAYLAND_DISPLAY)");
  EXPECT_EQ(app.frames, 0);
}

}  // namespace
}  // namespace framework::shell
