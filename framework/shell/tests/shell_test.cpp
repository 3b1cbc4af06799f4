#include "framework/shell/shell.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "framework/log/panic.h"
#include "framework/scroll/wheel_tuning.h"

namespace framework::shell {
namespace {

using namespace std::chrono_literals;

// [SECTION] fakes

struct CallLog {
  std::vector<std::string> calls;
  std::vector<const Application*> prepared;  ///< the application each new window got
  int count(const std::string& name) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
  }
};

class FakeApp : public Application {
 public:
  explicit FakeApp(CallLog& log) : log_(log) {}

  bool quit = false, background = false, show = false, reopen = false;
  bool tray = false, keep = false, dirty = false;
  WindowPlacement placement;
  std::optional<std::chrono::nanoseconds> wakeup = 0ns;
  std::vector<Clock::time_point> wakeup_asked_at;
  // Runs on every update; `windowed` tells a window's update from the
  // background loop's.
  std::function<void(FakeApp&, bool windowed)> on_update;
  ImGuiContext* window_context = nullptr;

  bool quit_requested() const override { return quit; }
  bool in_background() const override { return background; }
  bool show_requested() const override { return show; }
  void clear_show_request() override {
    log_.calls.push_back("clear_show");
    show = false;
  }
  bool reopen_requested() const override { return reopen; }
  bool tray_running() const override { return tray; }
  bool keep_running_in_background() const override { return keep; }
  WindowPlacement remembered_placement() const override { return placement; }
  std::optional<std::uint32_t> unread_count() const override { return 3; }
  std::uint8_t badge_flag() const override { return 0; }
  void update(ImGuiContext& context) override {
    const bool windowed = &context == window_context;
    log_.calls.push_back(windowed ? "update" : "update-detached");
    if (on_update) on_update(*this, windowed);
  }
  std::optional<std::chrono::nanoseconds> next_wakeup(Clock::time_point now) override {
    wakeup_asked_at.push_back(now);
    return wakeup;
  }
  void enter_background() override {
    log_.calls.push_back("enter_background");
    background = true;
  }
  void release_window_state() override {
    log_.calls.push_back("release_window_state");
    show = false;
  }
  void shutdown() override { log_.calls.push_back("shutdown"); }
  void track_placement(Frame& frame) override {
    log_.calls.push_back("track_placement");
    if (viewport_out != nullptr) *viewport_out = frame.viewport;
  }
  ViewportInfo* viewport_out = nullptr;
  void prepare_window(ImGuiContext& context) override {
    log_.calls.push_back("prepare_window");
    log_.prepared.push_back(this);
    window_context = &context;
    reopen = false;
  }
  void tune_input(scroll::WheelInput&) override {}
  void draw(Frame&) override { log_.calls.push_back("draw"); }
  void complete_pending_signals() override { log_.calls.push_back("signals"); }
  bool settings_changed() const override { return dirty; }
  void save_settings() override {
    log_.calls.push_back("save_settings");
    dirty = false;
  }
  void save_changed_account_settings() override { log_.calls.push_back("save_accounts"); }

 private:
  CallLog& log_;
};

class NullRepaint : public RepaintTarget {
 public:
  void request_repaint() override {}
  void request_repaint_after(std::chrono::nanoseconds) override {}
};

class CountingWindow : public NativeWindow {
 public:
  NativeKind kind() const override { return NativeKind::Sdl; }
  bool is_minimized() const override { return false; }
  std::optional<Rect> outer_rect() const override {
    ++outer_reads;
    return Rect{{100, 100}, {900, 700}};
  }
  int primary_monitor() const override { return 0; }
  std::vector<int> monitors() const override { return {0}; }
  std::optional<Rect> monitor_bounds(int) const override { return Rect{{0, 0}, {1920, 1080}}; }
  void set_outer_position(Point) override {}
  void bring_to_front() override { ++raised; }
  mutable int outer_reads = 0;
  int raised = 0;
};

// Runs frames of each window until `close_after_frame` says so.
class ScriptedToolkit : public Toolkit {
 public:
  std::vector<WindowOptions> opened;
  std::optional<ToolkitError> failure;
  std::function<bool(FakeApp&, int frame)> close_after_frame = [](FakeApp&, int frame) { return frame >= 1; };
  const Waker* waker = nullptr;
  std::vector<bool> attached_during_frames;
  CountingWindow native;

  std::expected<void, ToolkitError> run(const WindowOptions& options, const WindowAppFactory& create) override {
    opened.push_back(options);
    if (failure) return std::unexpected(*failure);
    ImGuiContext* context = ImGui::CreateContext();
    auto repaint = std::make_shared<NullRepaint>();
    WindowCreation creation{*context, repaint};
    std::unique_ptr<WindowApp> app = create(creation);
    auto& shell_app = dynamic_cast<ShellApp&>(*app);
    for (int frame_index = 0;; ++frame_index) {
      Frame frame{context, ViewportInfo{}, &native, repaint};
      app->run_frame(frame);
      app->draw(frame);
      if (waker != nullptr) attached_during_frames.push_back(waker->attached());
      if (close_after_frame(static_cast<FakeApp&>(shell_app.app()), frame_index)) break;
    }
    app->on_exit();
    // The context's address may be reused by the shell's detached context.
    static_cast<FakeApp&>(shell_app.app()).window_context = nullptr;
    app.reset();
    ImGui::DestroyContext(context);
    return {};
  }
};

struct Harness {
  CallLog log;
  ScriptedToolkit toolkit;
  Waker waker;
  std::unique_ptr<FakeApp> app = std::make_unique<FakeApp>(log);
  FakeApp* raw = app.get();  // valid until the shell drops the app
  Application::Clock::time_point fixed_now = Application::Clock::time_point(5s);

  std::expected<void, ToolkitError> run(bool start_hidden, std::vector<std::string> args = {"orvo"}) {
    toolkit.waker = &waker;
    ShellEnvironment environment;
    environment.toolkit = &toolkit;
    environment.args = std::move(args);
    environment.now = [this] { return fixed_now; };
    environment.icon = IconPixels{};
    return run_shell(std::move(app), waker, start_hidden, std::move(environment));
  }
};

// [SECTION] run_shell

TEST(RunShell, WindowRunsFramesAndTheProgramEndsWhenItCloses) {
  Harness h;
  ASSERT_TRUE(h.run(/*start_hidden=*/false));
  ASSERT_EQ(h.toolkit.opened.size(), 1u);
  const std::vector<std::string> expected = {
      "prepare_window", "update", "track_placement", "draw", "signals",
      "update",         "track_placement", "draw", "signals", "save_accounts", "shutdown"};
  EXPECT_EQ(h.log.calls, expected);
  EXPECT_EQ(h.toolkit.attached_during_frames, (std::vector{true, true}));
  EXPECT_FALSE(h.waker.attached()) << "the context slot is emptied when the window is gone";
  EXPECT_EQ(h.toolkit.native.outer_reads, 1) << "placement is restored on the first frame only";
}

TEST(RunShell, ExitWritesChangedSettings) {
  Harness h;
  h.raw->dirty = true;
  ASSERT_TRUE(h.run(false));
  EXPECT_EQ(h.log.count("save_settings"), 1);
  EXPECT_EQ(h.log.count("save_accounts"), 1);
}

TEST(RunShell, HiddenStartNeedsTrayAndKeepRunning) {
  struct Case {
    bool tray, keep, windowless;
  };
  for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false},
                       Case{false, false, false}}) {
    Harness h;
    h.raw->tray = c.tray;
    h.raw->keep = c.keep;
    h.raw->on_update = [](FakeApp& app, bool windowed) {
      if (!windowed) app.quit = true;
    };
    ASSERT_TRUE(h.run(/*start_hidden=*/true));
    EXPECT_EQ(h.toolkit.opened.empty(), c.windowless) << c.tray << c.keep;
    EXPECT_EQ(h.log.count("enter_background"), c.windowless ? 1 : 0);
    EXPECT_EQ(h.log.count("shutdown"), 1);
  }
}

TEST(RunShell, ClosedWindowInBackgroundOpensAgainOnShowWithTheSameState) {
  Harness h;
  h.raw->tray = true;
  h.raw->keep = true;
  h.raw->wakeup = std::nullopt;  // only wake-ups end the wait
  int detached_updates = 0;
  int windowed_updates = 0;
  h.raw->on_update = [&](FakeApp& app, bool windowed) {
    if (windowed) {
      ++windowed_updates;
      return;
    }
    // Work finished elsewhere wakes the shell; the wake-up is kept until
    // the shell waits, so the wait ends (a lost one would hang the test).
    h.waker.wake();
    if (++detached_updates == 3) app.show = true;
  };
  int window = 0;
  h.toolkit.close_after_frame = [&](FakeApp& app, int frame) {
    if (frame < 1) return false;
    // The first window closes into the background, the second quits.
    if (++window == 1) {
      app.background = true;
    } else {
      app.quit = true;
    }
    return true;
  };
  const Application* same = h.raw;
  ASSERT_TRUE(h.run(false));
  EXPECT_EQ(h.toolkit.opened.size(), 2u);
  EXPECT_EQ(h.log.prepared, (std::vector<const Application*>{same, same})) << "both windows got the same state";
  EXPECT_EQ(windowed_updates, 4) << "the state's updates went on across the windows";
  EXPECT_EQ(h.log.count("release_window_state"), 1);
  EXPECT_EQ(h.log.count("update-detached"), 3);
  EXPECT_EQ(h.log.count("prepare_window"), 2);
  EXPECT_EQ(h.log.count("shutdown"), 1);
  EXPECT_EQ(h.toolkit.native.outer_reads, 2) << "each window restores its placement on its first frame";
  EXPECT_EQ(h.toolkit.native.raised, 1) << "the window opened for the show request comes to the front";
  EXPECT_EQ(h.log.count("clear_show"), 1);
}

TEST(RunShell, AShowRequestBringsTheOpenWindowToTheFrontOnce) {
  Harness h;
  int frames = 0;
  h.raw->on_update = [&frames](FakeApp& app, bool windowed) {
    if (windowed && ++frames == 2) app.show = true;  // another start asked for the window
  };
  h.toolkit.close_after_frame = [](FakeApp&, int frame) { return frame >= 3; };
  ASSERT_TRUE(h.run(false));
  EXPECT_EQ(h.toolkit.native.raised, 1);
  EXPECT_EQ(h.log.count("clear_show"), 1);
  // Served within the frame whose update brought it, before the placement is tracked.
  const auto at = std::find(h.log.calls.begin(), h.log.calls.end(), "clear_show");
  ASSERT_NE(at, h.log.calls.end());
  EXPECT_EQ(*(at - 1), "update");
  EXPECT_EQ(*(at + 1), "track_placement");
}

TEST(RunShell, BackgroundLoopWakesAtTheNextWakeupWithoutAnyWake) {
  Harness h;
  h.raw->tray = true;
  h.raw->keep = true;
  h.raw->wakeup = 1ms;
  int detached_updates = 0;
  h.raw->on_update = [&](FakeApp& app, bool) {
    if (++detached_updates == 4) app.quit = true;
  };
  ASSERT_TRUE(h.run(/*start_hidden=*/true));
  EXPECT_EQ(detached_updates, 4);
  EXPECT_EQ(h.log.count("shutdown"), 1);
}

TEST(RunShell, NextWakeupIsAskedWithTheInjectedClock) {
  Harness h;
  h.raw->tray = true;
  h.raw->keep = true;
  std::vector<Application::Clock::time_point> asked;
  int updates = 0;
  h.raw->on_update = [&](FakeApp& app, bool) {
    asked = app.wakeup_asked_at;
    if (++updates == 2) app.quit = true;
  };
  ASSERT_TRUE(h.run(true));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], h.fixed_now);
}

TEST(RunShell, ReopenRequestOpensANewWindowAtOnce) {
  Harness h;
  int window = 0;
  h.toolkit.close_after_frame = [&](FakeApp& app, int) {
    if (++window == 1) app.reopen = true;
    return true;
  };
  ASSERT_TRUE(h.run(false));
  EXPECT_EQ(h.toolkit.opened.size(), 2u);
  EXPECT_EQ(h.log.count("release_window_state"), 0);
  EXPECT_EQ(h.log.count("shutdown"), 1);
}

TEST(RunShell, ToolkitFailureIsReturnedWithoutShutdown) {
  Harness h;
  h.toolkit.failure = ToolkitError{ToolkitErrorKind::GlContext, "no context"};
  auto result = h.run(false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ToolkitErrorKind::GlContext);
  EXPECT_EQ(h.log.count("shutdown"), 0);
}

TEST(RunShell, WindowOptionsComeFromPlacementAndDemoSize) {
  Harness h;
  h.raw->placement.position = std::array{-32768.f, 20.f};
  h.raw->placement.maximized = true;
  ASSERT_TRUE(h.run(false, {"orvo", "--demo-size", "800x600"}));
  const WindowOptions& options = h.toolkit.opened.at(0);
  EXPECT_EQ(options.width, 800.f);
  EXPECT_EQ(options.height, 600.f);
  ASSERT_TRUE(options.position);
  EXPECT_EQ(*options.position, (Point{-32768.f, 20.f}));
  EXPECT_TRUE(options.maximized);
  EXPECT_EQ(options.title, "Orvo");
  EXPECT_EQ(options.min_width, 400.f);
  EXPECT_EQ(options.min_height, 300.f);
}

TEST(RunShell, RealWindowOpensAtTheDemoSize) {
  ASSERT_TRUE(display_available()) << "tests need a display (run them under xvfb-run)";
  CallLog log;
  auto app = std::make_unique<FakeApp>(log);
  ViewportInfo seen;
  app->viewport_out = &seen;
  app->on_update = [](FakeApp& fake, bool windowed) {
    // Quitting from the application (as the tray menu does) closes the window.
    if (windowed) fake.quit = true;
  };
  Waker waker;
  ShellEnvironment environment;
  environment.args = std::vector<std::string>{"orvo", "--demo-size", "800x600"};
  auto result = run_shell(std::move(app), waker, /*start_hidden=*/false, std::move(environment));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(log.count("prepare_window"), 1);
  EXPECT_GE(log.count("draw"), 1);
  EXPECT_EQ(log.count("shutdown"), 1);
  EXPECT_FALSE(waker.attached());
  ASSERT_TRUE(seen.inner_rect);
  EXPECT_FLOAT_EQ(seen.inner_rect->width(), 800.f);
  EXPECT_FLOAT_EQ(seen.inner_rect->height(), 600.f);
}

// [SECTION] window options

TEST(DemoSize, ParsesTheArgumentAfterTheFlag) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::array<float, 2> size;
  };
  const std::vector<Case> cases = {
      {{"orvo", "--demo-size", "800x600"}, {800, 600}},
      {{"orvo", "--demo-size", "800"}, {1180, 780}},
      {{"orvo", "--demo-size", "abcx600"}, {1180, 780}},
      {{"orvo", "--demo-size", "800x"}, {1180, 780}},
      {{"orvo", "--demo-size"}, {1180, 780}},
      {{"orvo"}, {1180, 780}},
      {{"orvo", "--demo-size=800x600"}, {1180, 780}},
      {{"orvo", "-v", "--demo-size", "1024x768", "--demo-size", "1x1"}, {1024, 768}},
      {{"orvo", "--demo-size", "640x480x2"}, {1180, 780}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(demo_size(c.args), c.size) << testing::PrintToString(c.args);
  }
}

TEST(MainWindowOptions, RememberedValuesAreUsedOnlyWhenValid) {
  constexpr float kSizeInf = std::numeric_limits<float>::infinity();
  const std::array<float, 2> fallback{800, 600};
  struct Case {
    std::optional<std::array<float, 2>> size;
    std::array<float, 2> expected;
  };
  for (const Case c : {Case{std::array{0.f, 500.f}, fallback}, Case{std::array{-10.f, 500.f}, fallback},
                       Case{std::array{kSizeInf, 500.f}, fallback}, Case{std::array{16385.f, 500.f}, fallback},
                       Case{std::array{16384.f, 500.f}, {16384.f, 500.f}}, Case{std::nullopt, fallback}}) {
    WindowPlacement placement;
    placement.size = c.size;
    const auto options = main_window_options(placement, fallback);
    EXPECT_EQ((std::array{options.width, options.height}), c.expected);
  }
  struct PositionCase {
    std::optional<std::array<float, 2>> position;
    bool used;
  };
  for (const PositionCase c : {PositionCase{std::array{-32768.f, 0.f}, true},
                               PositionCase{std::array{32769.f, 0.f}, false},
                               PositionCase{std::array{0.f, std::nanf("")}, false},
                               PositionCase{std::nullopt, false}}) {
    WindowPlacement placement;
    placement.position = c.position;
    EXPECT_EQ(main_window_options(placement, fallback).position.has_value(), c.used);
  }
}

TEST(MainWindowOptions, ApplicationIdFollowsFlatpak) {
  unsetenv("FLATPAK_ID");
  EXPECT_EQ(main_window_options({}, {1, 1}).app_id, "orvo");
  setenv("FLATPAK_ID", "net.zaravuzu.Orvo", 1);
  EXPECT_EQ(main_window_options({}, {1, 1}).app_id, "net.zaravuzu.Orvo");
  setenv("FLATPAK_ID", "bad\xff", 1);
  EXPECT_EQ(main_window_options({}, {1, 1}).app_id, "orvo");
  unsetenv("FLATPAK_ID");
}

TEST(ShellApp, ClearColourIsPremultipliedTranslucentNearBlack) {
  CallLog log;
  auto slot = std::make_shared<AppSlot>();
  ShellApp shell_app(WindowLease(std::make_unique<FakeApp>(log), slot));
  const auto color = shell_app.clear_color();
  EXPECT_NEAR(color[3], 180.f / 255.f, 1e-6);
  EXPECT_NEAR(color[0], 12.f / 255.f * 180.f / 255.f, 1e-6);
  EXPECT_EQ(color[0], color[1]);
  EXPECT_EQ(color[1], color[2]);
  EXPECT_EQ(shell_app.auto_save_interval(), std::chrono::seconds(30));
  EXPECT_FALSE(shell_app.persist_toolkit_memory());
  EXPECT_EQ(shell_app.badge().last_shown, -2);
}

TEST(WindowLease, DroppingTheLeasePutsTheAppBackIntoTheSlot) {
  CallLog log;
  auto slot = std::make_shared<AppSlot>();
  auto app = std::make_unique<FakeApp>(log);
  const Application* raw = app.get();
  {
    WindowLease lease(std::move(app), slot);
    EXPECT_FALSE(slot->borrow());
    EXPECT_EQ(&lease.app(), raw);
  }
  auto borrow = slot->borrow();
  EXPECT_EQ(borrow.get(), raw);
}

TEST(AppSlot, SecondBorrowIsAProgramError) {
  AppSlot slot;
  auto first = slot.borrow();
  try {
    auto second = slot.borrow();
    ADD_FAILURE() << "a second borrow must panic";
  } catch (const framework::log::PanicUnwind& panic) {
    EXPECT_EQ(panic.payload, "the app slot is already borrowed");
  }
}

TEST(WindowLease, AccessWithoutTheAppIsAProgramError) {
  WindowLease lease(nullptr, std::make_shared<AppSlot>());
  EXPECT_THROW((void)lease.app(), framework::log::PanicUnwind);
}

}  // namespace
}  // namespace framework::shell
