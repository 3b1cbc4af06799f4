// The glue between a start, a running copy and the application state: which
// request a start sends, which actions a start-up target queues, what the
// running copy does with the requests of later starts, and the whole path
// of a later start's "show" to the window.
#include "src/main/launch_actions.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "framework/shell/shell.h"
#include "framework/shell/waker.h"
#include "src/app/app.h"
#include "testkit/support/temp_dir.h"

namespace orvo::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLaunchJid = "4915123456@u.zaravuzu.net";

std::unique_ptr<app::App> make_app(const framework::shell::Waker& waker = {}) {
  // Whatever settings these apps save stay in a folder of this test run.
  static const testkit::support::TempDir settings_folder("orvo-glue-settings");
  return app::App::create(waker, settings::Settings{}, settings_folder / "settings.json");
}

// [SECTION] the request a start sends

TEST(RequestLine, FollowsTheTargetAndWhetherTheStartWantsAWindow) {
  const target::Target chat = target::Chat{kLaunchJid, "hi there"};
  const target::Target share = target::Share{"two words"};
  struct Case {
    const char* what;
    Cli cli;
    std::optional<target::Target> target;
    std::string line;
  };
  Cli plain;
  Cli hidden;
  hidden.start_hidden = true;
  Cli toast;
  toast.toast_activated = true;
  const std::vector<Case> cases = {
      {"a plain second start", plain, std::nullopt, "show"},
      {"an autostart", hidden, std::nullopt, "ping"},
      {"a notification start, which hands its answers over afterwards", toast, std::nullopt, "ping"},
      {"a chat target", plain, chat, "open " + kLaunchJid + "\thi%20there"},
      {"a chat target beats start-hidden", hidden, chat, "open " + kLaunchJid + "\thi%20there"},
      {"a shared text", toast, share, "share two%20words"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_line_for(c.cli, c.target), c.line) << c.what;
}

// [SECTION] the actions of a start-up target

TEST(StartTarget, ASharedTextOpensTheShareDialog) {
  auto app = make_app();
  queue_start_target(*app, target::Share{"look at this"});
  const auto actions = app->take_actions();
  ASSERT_EQ(actions.size(), 1u);
  const auto* dialog = std::get_if<app::OpenShareDialog>(&actions[0]);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->text, "look at this");
}

TEST(StartTarget, AChatOpensAndItsTextGoesIntoTheComposer) {
  auto app = make_app();
  queue_start_target(*app, target::Chat{kLaunchJid, "hello"});
  const auto actions = app->take_actions();
  ASSERT_EQ(actions.size(), 2u);
  const auto* open = std::get_if<app::OpenChat>(&actions[0]);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->jid, kLaunchJid);
  EXPECT_EQ(open->title, target_chat_title(target::Chat{kLaunchJid, std::nullopt}));
  EXPECT_NE(open->title.find("15123456"), std::string::npos) << open->title;
  const auto* compose = std::get_if<app::ComposeText>(&actions[1]);
  ASSERT_NE(compose, nullptr);
  EXPECT_EQ(compose->jid, kLaunchJid);
  EXPECT_EQ(compose->text, "hello");

  queue_start_target(*app, target::Chat{kLaunchJid, std::nullopt});
  EXPECT_EQ(app->take_actions().size(), 1u) << "no text, no composer action";
}

// [SECTION] the requests of later starts

TEST(LaunchRequests, ALaterStartsChatOpensThatChatInTheShownWindow) {
  framework::shell::Waker waker;
  auto app = make_app(waker);
  apply_launch_request(*app, launch::Open{kLaunchJid, "see you"});
  EXPECT_TRUE(app->show_requested());
  EXPECT_TRUE(waker.wait(0ns)) << "the shell was woken";
  const auto actions = app->take_actions();
  ASSERT_EQ(actions.size(), 2u);
  const auto* open = std::get_if<app::OpenChat>(&actions[0]);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->jid, kLaunchJid);
  EXPECT_EQ(open->title, target_chat_title(target::Chat{kLaunchJid, std::nullopt}));
  const auto* compose = std::get_if<app::ComposeText>(&actions[1]);
  ASSERT_NE(compose, nullptr);
  EXPECT_EQ(compose->text, "see you");
}

TEST(LaunchRequests, EachRequestDoesWhatItNames) {
  struct Case {
    const char* what;
    LaunchRequest request;
    bool shows;
    std::size_t actions;
  };
  const std::vector<Case> cases = {
      {"show", launch::Show{}, true, 0},
      {"ping", launch::Ping{}, false, 0},
      {"reload-themes", launch::ReloadThemes{}, false, 0},
      {"share", launch::Share{"a text"}, true, 1},
      {"open without text", launch::Open{kLaunchJid, std::nullopt}, true, 1},
      {"a notification opened", launch::Notification{notify::ToastActivation{"open", "1", "c", "m", std::nullopt}},
       true, 0},
      {"a notification marked read", launch::Notification{notify::ToastActivation{"read", "1", "c", "m", std::nullopt}},
       false, 0},
  };
  for (const auto& c : cases) {
    auto app = make_app();
    apply_launch_request(*app, c.request);
    EXPECT_EQ(app->show_requested(), c.shows) << c.what;
    EXPECT_EQ(app->take_actions().size(), c.actions) << c.what;
  }
}

// [SECTION] a later start's "show", all the way to the window

// The window's repaint side: the toolkit below waits on it between frames.
class RepaintSignal final : public framework::shell::RepaintTarget {
 public:
  void request_repaint() override {
    {
      const std::lock_guard lock(mutex_);
      requested_ = true;
    }
    changed_.notify_all();
  }
  void request_repaint_after(std::chrono::nanoseconds) override {}
  // Waits (with a safety limit) for the next repaint request.
  bool wait() {
    std::unique_lock lock(mutex_);
    const bool got = changed_.wait_for(lock, 30s, [this] { return requested_; });
    requested_ = false;
    return got;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
};

class FrontWindow final : public framework::shell::NativeWindow {
 public:
  framework::shell::NativeKind kind() const override { return framework::shell::NativeKind::Sdl; }
  bool is_minimized() const override { return false; }
  std::optional<framework::shell::Rect> outer_rect() const override { return std::nullopt; }
  int primary_monitor() const override { return 0; }
  std::vector<int> monitors() const override { return {}; }
  std::optional<framework::shell::Rect> monitor_bounds(int) const override { return std::nullopt; }
  void set_outer_position(framework::shell::Point) override {}
  void bring_to_front() override { ++raised; }
  int raised = 0;
};

// Draws a frame at the start and then one per repaint request, like the real
// toolkit, until the window has been brought to the front.
class RepaintDrivenToolkit final : public framework::shell::Toolkit {
 public:
  std::function<void()> after_first_frame;
  FrontWindow window;
  int frames = 0;
  bool repaint_missing = false;

  std::expected<void, framework::shell::ToolkitError> run(const framework::shell::WindowOptions&,
                                                          const framework::shell::WindowAppFactory& create) override {
    ImGuiContext* context = ImGui::CreateContext();
    auto repaint = std::make_shared<RepaintSignal>();
    framework::shell::WindowCreation creation{*context, repaint};
    auto app = create(creation);
    while (window.raised == 0) {
      if (frames > 0 && !repaint->wait()) {
        repaint_missing = true;
        break;
      }
      framework::shell::Frame frame{context, {}, &window, repaint};
      app->run_frame(frame);
      app->draw(frame);
      if (++frames == 1 && after_first_frame) after_first_frame();
    }
    app->on_exit();
    app.reset();
    ImGui::DestroyContext(context);
    return {};
  }
};

TEST(LaunchRequests, ALaterStartsShowReachesTheWindowThroughTheWakeUpPath) {
  const testkit::support::TempDir root("orvo-glue");
  const framework::shell::Waker waker;
  auto claim = claim_single_instance(root / "run", waker, "show");
  auto* primary = std::get_if<Primary>(&claim);
  ASSERT_NE(primary, nullptr);
  ASSERT_TRUE(primary->lock && primary->lock->listening());
  auto app = app::App::create(waker, settings::Settings{}, root / "settings.json");
  connect_launch_queue(*app, primary->queue);

  // Once the window is up and idle, a later start asks for it.
  RepaintDrivenToolkit toolkit;
  std::optional<Claim> later;
  std::thread later_start;
  toolkit.after_first_frame = [&] {
    later_start = std::thread([&] { later = claim_single_instance(root / "run", framework::shell::Waker{}, "show"); });
  };
  framework::shell::ShellEnvironment environment;
  environment.toolkit = &toolkit;
  environment.args = std::vector<std::string>{"orvo"};
  environment.icon = framework::shell::IconPixels{};
  ASSERT_TRUE(framework::shell::run_shell(std::move(app), waker, /*start_hidden=*/false, std::move(environment)));
  later_start.join();

  EXPECT_FALSE(toolkit.repaint_missing) << "the accepted request repainted the window";
  EXPECT_EQ(toolkit.window.raised, 1) << "the window came to the front";
  EXPECT_EQ(toolkit.frames, 2) << "in the frame that the wake-up brought";
  ASSERT_TRUE(later);
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  primary->lock.reset();
}

}  // namespace
}  // namespace orvo::main
