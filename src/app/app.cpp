#include "src/app/app.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "framework/log/log.h"
#include "src/background/jobs.h"
#include "src/paths/data_dirs.h"

namespace orvo::app {

namespace {

constexpr const char* kLogTarget = "orvo::app";

framework::shell::WindowPlacement placement_of(const settings::Settings& settings) {
  framework::shell::WindowPlacement placement;
  if (settings.window_width && settings.window_height) {
    placement.size = std::array{*settings.window_width, *settings.window_height};
  }
  if (settings.window_x && settings.window_y) {
    placement.position = std::array{*settings.window_x, *settings.window_y};
  }
  placement.maximized = settings.window_maximized;
  return placement;
}

void write_placement(settings::Settings& settings, const framework::shell::WindowPlacement& placement) {
  if (placement.size) {
    settings.window_width = (*placement.size)[0];
    settings.window_height = (*placement.size)[1];
  }
  if (placement.position) {
    settings.window_x = (*placement.position)[0];
    settings.window_y = (*placement.position)[1];
  }
  settings.window_maximized = placement.maximized;
}

}  // namespace

App::App(framework::shell::Waker waker_handle, settings::Settings app_settings,
         std::filesystem::path settings_path)
    : settings(std::move(app_settings)),
      waker(std::move(waker_handle)),
      settings_path_(std::move(settings_path)) {}

std::expected<std::unique_ptr<App>, AppError> App::start(framework::shell::Waker waker,
                                                         const paths::DataDirs& dirs,
                                                         settings::Settings settings, bool /*flag*/) {
  // Later time formatting finds the system's clock format ready.
  background::start_clock_format_thread().detach();
  return create(std::move(waker), std::move(settings), paths::settings_path(dirs));
}

std::unique_ptr<App> App::create(framework::shell::Waker waker, settings::Settings settings,
                                 std::filesystem::path settings_path) {
  return std::make_unique<App>(std::move(waker), std::move(settings), std::move(settings_path));
}

// [SECTION] queues

void App::push_action(Action action) { actions_.push_back(std::move(action)); }

std::deque<Action> App::take_actions() { return std::exchange(actions_, {}); }

void App::set_launch_drain(std::function<void(App&)> drain) { launch_drain_ = std::move(drain); }

void App::request_show() {
  // Read by the shell: the background loop opens a window for it, an open
  // window is brought to the front and clears it.
  show_requested_flag = true;
  waker.wake();
}

// [SECTION] the shell's calls

framework::shell::WindowPlacement App::remembered_placement() const { return placement_of(settings); }

void App::update(ImGuiContext& /*context*/) {
  if (launch_drain_) launch_drain_(*this);
}

std::optional<std::chrono::nanoseconds> App::next_wakeup(Clock::time_point now) {
  if (!next_timer_) return std::nullopt;
  return std::max<std::chrono::nanoseconds>(*next_timer_ - now, std::chrono::nanoseconds::zero());
}

void App::enter_background() {
  in_background_flag = true;
  complete_pending_signals();
}

void App::release_window_state() {
  (void)scroll_rects.take();
  if (settings_dirty) save_settings();
  save_changed_account_settings();
  show_requested_flag = false;
  in_background_flag = false;
}

void App::shutdown() {
  if (settings_dirty) save_settings();
  save_changed_account_settings();
}

void App::track_placement(framework::shell::Frame& frame) {
  auto placement = placement_of(settings);
  if (framework::shell::track_window_placement(placement, frame.viewport)) {
    write_placement(settings, placement);
    settings_dirty = true;
  }
  if (frame.viewport.close_requested && !quit_requested_flag && tray_running_flag &&
      settings.keep_running_in_background) {
    in_background_flag = true;
  }
}

void App::prepare_window(ImGuiContext& context) {
  // The new window serves a pending reopen request.
  reopen_requested_flag = false;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(&context);
  ImGui::StyleColorsDark();
  ImGui::SetCurrentContext(previous);
}

void App::tune_input(framework::scroll::WheelInput& input) {
  framework::scroll::apply_wheel_tuning(wheel_tuning, input);
}

void App::draw(framework::shell::Frame& /*frame*/) {
  // The frame's scroll areas are reported afresh by the views it draws.
  (void)scroll_rects.take();
}

void App::complete_pending_signals() {
  for (AccountSlot& account : accounts) {
    if (!account.pending_signal) continue;
    account.pending_signal->set_value(true);
    account.pending_signal.reset();
  }
}

void App::save_settings() {
  auto saved = settings.save(settings_path_);
  if (!saved) {
    framework::log::error(kLogTarget, "could not save settings: {}", saved.error().message());
    return;
  }
  settings_dirty = false;
  settings_saved_at = std::chrono::system_clock::now();
}

void App::save_changed_account_settings() {
  for (AccountSlot& account : accounts) {
    if (!account.settings_changed) continue;
    account.settings.save();
    account.settings_changed = false;
  }
}

}  // namespace orvo::app
