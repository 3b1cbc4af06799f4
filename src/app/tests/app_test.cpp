#include "src/app/app.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>

#include "testkit/support/temp_dir.h"

namespace orvo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::shell::Frame;
using framework::shell::Rect;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = App::create(framework::shell::Waker{}, settings::Settings{}, dir_ / "settings.json");
  }

  static Frame frame_of(float x, float y, float w, float h, bool closing = false) {
    Frame frame;
    frame.viewport.maximized = false;
    frame.viewport.inner_rect = Rect{{x, y}, {x + w, y + h}};
    frame.viewport.outer_rect = Rect{{x, y - 30}, {x + w, y + h}};
    frame.viewport.close_requested = closing;
    return frame;
  }

  const testkit::support::TempDir temp_{"orvo-app"};
  const fs::path dir_ = temp_.path();
  std::unique_ptr<App> app_;  // goes before its folder
};

TEST_F(AppTest, TrackedPlacementIsWrittenToTheSettingsAndMarksThemChanged) {
  auto frame = frame_of(50, 80, 1000, 700);
  app_->track_placement(frame);
  EXPECT_TRUE(app_->settings_changed());
  EXPECT_EQ(app_->settings.window_width, 1000.f);
  EXPECT_EQ(app_->settings.window_y, 50.f);
  EXPECT_EQ(app_->remembered_placement().size, (std::array{1000.f, 700.f}));

  app_->save_settings();
  EXPECT_FALSE(app_->settings_changed());
  EXPECT_TRUE(app_->settings_saved_at);
  EXPECT_EQ(settings::Settings::load(dir_ / "settings.json").window_width, 1000.f);

  app_->track_placement(frame);
  EXPECT_FALSE(app_->settings_changed()) << "an unchanged placement does not mark the settings";
}

TEST_F(AppTest, ClosingTheWindowGoesToTheBackgroundOnlyWithTrayAndSetting) {
  struct Case {
    bool tray, keep, quit, background;
  };
  for (const Case c : {Case{true, true, false, true}, Case{false, true, false, false},
                       Case{true, false, false, false}, Case{true, true, true, false}}) {
    app_->tray_running_flag = c.tray;
    app_->settings.keep_running_in_background = c.keep;
    app_->quit_requested_flag = c.quit;
    app_->in_background_flag = false;
    auto frame = frame_of(0, 30, 800, 600, /*closing=*/true);
    app_->track_placement(frame);
    EXPECT_EQ(app_->in_background(), c.background) << c.tray << c.keep << c.quit;
  }
  app_->tray_running_flag = true;
  app_->settings.keep_running_in_background = true;
  app_->quit_requested_flag = false;
  app_->in_background_flag = false;
  auto open = frame_of(0, 30, 800, 600, /*closing=*/false);
  app_->track_placement(open);
  EXPECT_FALSE(app_->in_background()) << "only a closing frame";
}

TEST_F(AppTest, PendingSignalsAreCompletedWithTrueOnce) {
  app_->accounts.resize(2);
  std::promise<bool> first;
  auto first_done = first.get_future();
  app_->accounts[0].pending_signal = std::move(first);
  app_->enter_background();
  EXPECT_TRUE(app_->in_background());
  ASSERT_EQ(first_done.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(first_done.get());
  EXPECT_FALSE(app_->accounts[0].pending_signal);
  app_->complete_pending_signals();  // nothing left to complete
}

TEST_F(AppTest, ReleasingWindowStateSavesAndClearsRequests) {
  app_->settings.window_width = 640;
  app_->settings_dirty = true;
  app_->accounts.resize(1);
  app_->accounts[0].settings.path = dir_ / "accounts" / "1" / "settings.json";
  app_->accounts[0].settings.document = "{\"a\": 1}";
  app_->accounts[0].settings_changed = true;
  app_->request_show();
  app_->in_background_flag = true;
  app_->release_window_state();
  EXPECT_FALSE(app_->show_requested());
  EXPECT_FALSE(app_->in_background());
  EXPECT_FALSE(app_->settings_changed());
  EXPECT_FALSE(app_->accounts[0].settings_changed);
  EXPECT_TRUE(fs::exists(dir_ / "accounts" / "1" / "settings.json"));
  EXPECT_EQ(settings::Settings::load(dir_ / "settings.json").window_width, 640.f);
}

TEST_F(AppTest, AShowRequestWakesTheShellAndStaysUntilServed) {
  const framework::shell::Waker waker;
  auto app = App::create(waker, settings::Settings{}, dir_ / "settings.json");
  app->request_show();
  EXPECT_TRUE(app->show_requested());
  EXPECT_TRUE(waker.wait(0ns)) << "the shell is woken to serve it";
  EXPECT_TRUE(app->show_requested()) << "until the shell has served it";
  app->clear_show_request();
  EXPECT_FALSE(app->show_requested());
}

TEST_F(AppTest, NextWakeupCountsDownToTheTimer) {
  const auto now = App::Clock::time_point(100s);
  EXPECT_EQ(app_->next_wakeup(now), std::nullopt);
  app_->set_next_timer(now + 250ms);
  EXPECT_EQ(app_->next_wakeup(now), std::optional<std::chrono::nanoseconds>(250ms));
  EXPECT_EQ(app_->next_wakeup(now + 1s), std::optional<std::chrono::nanoseconds>(0ns)) << "an overdue timer is due now";
}

TEST_F(AppTest, UpdateDrainsLaunchRequestsAndActionsKeepTheirOrder) {
  int drains = 0;
  app_->set_launch_drain([&drains](App& app) {
    ++drains;
    app.push_action(OpenChat{"123@u.zaravuzu.net", "+1 23"});
  });
  app_->push_action(OpenShareDialog{"hello"});
  ImGuiContext* context = ImGui::CreateContext();
  app_->update(*context);
  ImGui::DestroyContext(context);
  EXPECT_EQ(drains, 1);
  auto actions = app_->take_actions();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<OpenShareDialog>(actions[0]));
  EXPECT_EQ(std::get<OpenChat>(actions[1]).title, "+1 23");
  EXPECT_TRUE(app_->take_actions().empty());
}

TEST_F(AppTest, WheelTuningRunsOnTheWindowsState) {
  framework::scroll::WheelInput input;
  input.events.push_back({2, 10, framework::scroll::WheelUnit::Point, {}});
  input.delta_x = 2;
  input.delta_y = 10;
  app_->tune_input(input);
  EXPECT_EQ(input.delta_x, 0);
  EXPECT_EQ(app_->wheel_tuning.axis_lock, framework::scroll::Axis::Vertical);
}

}  // namespace
}  // namespace orvo::app
