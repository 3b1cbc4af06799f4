// Opens real windows: the test run provides a display (Xvfb in CI).
#include <gtest/gtest.h>
#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <optional>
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
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(app.frames, 3);
  EXPECT_EQ(app.exits, 1);
  EXPECT_FLOAT_EQ(app.display_width, 640.f);
  ASSERT_TRUE(app.viewport.inner_rect);
  EXPECT_FLOAT_EQ(app.viewport.inner_rect->width(), 640.f);
  EXPECT_FLOAT_EQ(app.viewport.inner_rect->height(), 480.f);

  // The toolkit returned to its caller: a second window opens in the same process.
  CountingApp again(/*close_after=*/1);
  const auto ran_again = run_window(small_window(), again);
  ASSERT_TRUE(ran_again) << ran_again.error().message();
  EXPECT_EQ(again.frames, 1);
}

TEST(Toolkit, SizeBelowTheMinimumIsRaisedToIt) {
  ASSERT_TRUE(display_available());
  WindowOptions options = small_window();
  options.width = 0;
  options.height = -5;
  CountingApp app(/*close_after=*/1);
  const auto ran = run_window(options, app);
  ASSERT_TRUE(ran) << ran.error().message();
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
  const auto ran = run_window(small_window(), app);
  ASSERT_TRUE(ran) << ran.error().message();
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
        // Wakes once the first frames are drawn; the loop then waits for
        // events, and only this wake-up can bring a third frame.
        helper = std::thread([this] {
          for (int seen = frames_seen.load(); seen < 2; seen = frames_seen.load()) frames_seen.wait(seen);
          waker.wake();
        });
      }
      frames_seen = frames;
      frames_seen.notify_all();
    }
    bool close_requested() const override { return frames >= 3; }
    Waker waker;
    bool started = false;
    std::atomic<int> frames_seen{0};
    std::thread helper;
  } app;
  const auto ran = run_window(small_window(), app);
  ASSERT_TRUE(ran) << ran.error().message();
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
  EXPECT_EQ(result.error().message(), "no display is available (set DISPLAY or WAYLAND_DISPLAY)");
  EXPECT_EQ(app.frames, 0);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(Toolkit, AWindowOnSdlsOffscreenDriverIsRefused) {
  // The display is named, but the video start that would open the window
  // lands on the offscreen driver (as when the display went away): the
  // window would run unseen, so the start fails with the no-display text.
  ASSERT_TRUE(display_available());
  const ScopedEnv offscreen("SDL_VIDEODRIVER", "offscreen");
  CountingApp app(1);
  auto result = run_window(small_window(), app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ToolkitErrorKind::WindowSystem);
  EXPECT_EQ(result.error().message(), "no display is available (set DISPLAY or WAYLAND_DISPLAY)");
  EXPECT_EQ(app.frames, 0);
}

TEST(Toolkit, OnlyDisplayDriversShowWindows) {
  struct Case {
    const char* driver;
    bool shows;
  };
  for (const auto c : {Case{"x11", true}, Case{"wayland", true}, Case{"offscreen", false}, Case{"dummy", false},
                       Case{"KMSDRM", false}, Case{nullptr, false}}) {
    const auto checked = require_display_driver(c.driver);
    EXPECT_EQ(checked.has_value(), c.shows) << (c.driver ? c.driver : "(none)");
    if (!checked) {
      EXPECT_EQ(checked.error().kind, ToolkitErrorKind::WindowSystem);
    }
  }
}

TEST(Toolkit, TheOpenGLItAsksForIsTheOneItsMessagesName) {
  // The ImGui OpenGL 3 back end needs vertex array objects and GLSL 1.30.
  EXPECT_EQ(kRequiredGl.major, 3);
  EXPECT_EQ(kRequiredGl.minor, 0);
  EXPECT_STREQ(kRequiredGl.glsl_version, "#version 130");
  EXPECT_EQ(required_gl_name(), "OpenGL 3.0");
  const auto error = gl_context_error("GLXBadFBConfig");
  EXPECT_EQ(error.kind, ToolkitErrorKind::GlContext);
  EXPECT_EQ(error.message(), "could not create an OpenGL 3.0 context: GLXBadFBConfig");
}

}  // namespace
}  // namespace framework::shell
