// Opens real windows: the test run provides a display (Xvfb in CI).
#include <gtest/gtest.h>
#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "framework/shell/toolkit.h"
#include "framework/shell/waker.h"

namespace framework::shell {
namespace {

// Asks for the next frame itself, so the run does not wait for input.
class CountingApp : public WindowApp {
 public:
  explicit CountingApp(int close_after) : close_after_(close_after) {}
  void run_frame(Frame& frame) override {
    EXPECT_EQ(ImGui::GetCurrentContext(), frame.context);
    ImGui::Begin("probe");
    ImGui::TextUnformatted("frame");
    ImGui::End();
    display_width = ImGui::GetIO().DisplaySize.x;
    viewport = frame.viewport;
    ++frames;
    if (keep_drawing) frame.repaint->request_repaint();
  }
  bool close_requested() const override { return frames >= close_after_; }
  void on_exit() override { ++exits; }

  int frames = 0;
  int exits = 0;
  float display_width = 0;
  bool keep_drawing = true;
  ViewportInfo viewport;

 private:
  int close_after_;
};

WindowOptions small_window() {
  WindowOptions options;
  options.width = 640;
  options.height = 480;
  options.vsync = false;
  return options;
}

TEST(Toolkit, RunsFramesAndReturnsWhenTheWindowCloses) {
  ASSERT_TRUE(display_available()) << "tests need a display (run them under xvfb-run)";
  CountingApp app(/*close_after=*/3);
  auto result = run_window(small_window(), app);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(app.frames, 3);
  EXPECT_EQ(app.exits, 1);
  EXPECT_FLOAT_EQ(app.display_width, 640.f);
  ASSERT_TRUE(app.viewport.inner_rect);
  EXPECT_FLOAT_EQ(app.viewport.inner_rect->width(), 640.f);
  EXPECT_FLOAT_EQ(app.viewport.inner_rect->height(), 480.f);

  // The toolkit returned to its caller: a second window opens in the same process.
  CountingApp again(/*close_after=*/1);
  ASSERT_TRUE(run_window(small_window(), again));
  EXPECT_EQ(again.frames, 1);
}

TEST(Toolkit, SizeBelowTheMinimumIsRaisedToIt) {
  ASSERT_TRUE(display_available());
  WindowOptions options = small_window();
  options.width = 0;
  options.height = -5;
  CountingApp app(/*close_after=*/1);
  ASSERT_TRUE(run_window(options, app));
  ASSERT_TRUE(app.viewport.inner_rect);
  EXPECT_FLOAT_EQ(app.viewport.inner_rect->width(), 400.f);
  EXPECT_FLOAT_EQ(app.viewport.inner_rect->height(), 300.f);
}

TEST(Toolkit, QuitEventClosesTheWindowAfterOneMoreFrame) {
  ASSERT_TRUE(display_available());
  struct QuitOnSecondFrame : CountingApp {
    QuitOnSecondFrame() : CountingApp(/*close_after=*/100) {}
    void run_frame(Frame& frame) override {
      CountingApp::run_frame(frame);
      if (frame.viewport.close_requested) ++closing_frames;
      if (frames == 2) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
      }
    }
    int closing_frames = 0;
  } app;
  ASSERT_TRUE(run_window(small_window(), app));
  EXPECT_EQ(app.frames, 3) << "the frame after the quit event is the last";
  EXPECT_EQ(app.closing_frames, 1) << "that frame reports the close request";
  EXPECT_EQ(app.exits, 1);
}

TEST(Toolkit, WakeFromAnotherThreadDrawsAFrame) {
  ASSERT_TRUE(display_available());
  // An app that draws only when asked: after its first frames the loop
  // waits; a wake from another thread must bring the next frame.
  struct Idle : CountingApp {
    Idle() : CountingApp(/*close_after=*/1000) { keep_drawing = false; }
    void run_frame(Frame& frame) override {
      CountingApp::run_frame(frame);
      if (!started) {
        started = true;
        waker.attach(frame.repaint);
        helper = std::thread([this] {
          while (frames_seen.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          waker.wake();
        });
      }
      frames_seen = frames;
    }
    bool close_requested() const override { return frames >= 3; }
    Waker waker;
    bool started = false;
    std::atomic<int> frames_seen{0};
    std::thread helper;
  } app;
  ASSERT_TRUE(run_window(small_window(), app));
  app.helper.join();
  app.waker.detach();
  EXPECT_EQ(app.frames, 3);
}

TEST(Toolkit, FailsClearlyWithoutADisplay) {
  const std::string saved = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  CountingApp app(1);
  auto result = run_window(WindowOptions{}, app);
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ToolkitErrorKind::WindowSystem);
  EXPECT_EQ(result.error().message, "no display is available (set DISPLAY or WAYLAND_DISPLAY)");
  EXPECT_EQ(app.frames, 0);
}

}  // namespace
}  // namespace framework::shell
