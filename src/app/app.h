// app.h - the interface's application state.
//
// The window shell owns the App (through its slot or the window's lease) and
// drives it every frame; everything here runs on the interface thread except
// where a comment says otherwise.
//
// Features:
//  [x] the flags the shell reads (quit, background, show, reopen)
//  [x] settings with their "changed" mark, saved atomically
//  [x] account slots with their pending one-shot signals
//  [x] the action queue filled at start-up, the launch-request drain hook
//  [x] navigation history, scroll-area rectangles, wheel tuning state
//  [ ] accounts, workers, views (added by their subsystems)
#ifndef SRC_APP_APP_H
#define SRC_APP_APP_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/scroll/scroll_rects.h"
#include "framework/scroll/wheel_tuning.h"
#include "framework/shell/shell.h"
#include "framework/shell/waker.h"
#include "src/backend/service_override.h"
#include "src/nav/nav_history.h"
#include "src/settings/settings.h"

namespace orvo::paths {
struct DataDirs;
}

namespace orvo::app {

/// Why the application state could not be built (an I/O error).
struct AppError {
  std::string text;

  [[nodiscard]] std::string message() const { return text; }
};

/// Opens the dialog that asks which chat a shared text goes to.
struct OpenShareDialog {
  std::string text;
};
/// Opens the chat of a user JID, with a display title.
struct OpenChat {
  std::string jid;
  std::string title;
};
/// Puts a text into the composer of the chat with a JID.
struct ComposeText {
  std::string jid;
  std::string text;
  bool flag = false;
};
/// A queued interface action, applied in order on the next frame.
using Action = std::variant<OpenShareDialog, OpenChat, ComposeText>;

/// One linked account as the interface holds it.
struct AccountSlot {
  std::string id;
  /// Completed with true (and removed) after the next drawn frame, or when the
  /// program goes into the background.
  std::optional<std::promise<bool>> pending_signal;
  settings::AccountSettings settings;
  bool settings_changed = false;
};

/// The application state.
class App final : public framework::shell::Application {
 public:
  /// Builds the state. `settings_path` is where save_settings writes.
  /// The flag is reserved for the start-up's own use (always true there).
  [[nodiscard]] static std::expected<std::unique_ptr<App>, AppError> start(
      framework::shell::Waker waker, const paths::DataDirs& dirs, settings::Settings settings,
      bool flag);
  /// The same without data folders: for tests and tools.
  [[nodiscard]] static std::unique_ptr<App> create(framework::shell::Waker waker,
                                                   settings::Settings settings,
                                                   std::filesystem::path settings_path);

  // [flags]
  bool quit_requested_flag = false;
  bool in_background_flag = false;
  bool show_requested_flag = false;
  bool reopen_requested_flag = false;
  bool tray_running_flag = false;  ///< the tray icon runs
  std::optional<std::uint32_t> unread_badge;
  std::uint8_t badge_state_flag = 0;

  // [state]
  settings::Settings settings;
  bool settings_dirty = false;
  std::optional<std::chrono::system_clock::time_point> settings_saved_at;
  std::vector<AccountSlot> accounts;
  orvo::nav::NavHistory nav;
  framework::scroll::ScrollRects scroll_rects;
  framework::scroll::WheelTuning wheel_tuning;
  framework::shell::Waker waker;
  /// The local test service a developer's start named; the account clients
  /// connect there instead of to the service. Absent in ordinary starts.
  std::optional<backend::ServiceOverride> service_override;

  /// Appends an action; actions are applied in order on the next frame.
  void push_action(Action action);
  /// Takes the queued actions out (the action dispatcher's intake).
  [[nodiscard]] std::deque<Action> take_actions();
  /// Installs the hook that drains the requests of later starts; it runs on
  /// every update. Replaces the hook installed before.
  void set_launch_drain(std::function<void(App&)> drain);
  /// Asks for the window: sets show_requested and wakes the shell. An open
  /// window comes to the front on the next frame; without one the shell opens it.
  void request_show();
  /// A timed event that needs the application without input (none clears it).
  void set_next_timer(std::optional<Clock::time_point> when) { next_timer_ = when; }

  // [framework::shell::Application]
  [[nodiscard]] bool quit_requested() const override { return quit_requested_flag; }
  [[nodiscard]] bool in_background() const override { return in_background_flag; }
  [[nodiscard]] bool show_requested() const override { return show_requested_flag; }
  void clear_show_request() override { show_requested_flag = false; }
  [[nodiscard]] bool reopen_requested() const override { return reopen_requested_flag; }
  [[nodiscard]] bool tray_running() const override { return tray_running_flag; }
  [[nodiscard]] bool keep_running_in_background() const override {
    return settings.keep_running_in_background;
  }
  [[nodiscard]] framework::shell::WindowPlacement remembered_placement() const override;
  [[nodiscard]] std::optional<std::uint32_t> unread_count() const override { return unread_badge; }
  [[nodiscard]] std::uint8_t badge_flag() const override { return badge_state_flag; }
  void update(ImGuiContext& context) override;
  [[nodiscard]] std::optional<std::chrono::nanoseconds> next_wakeup(Clock::time_point now) override;
  void enter_background() override;
  void release_window_state() override;
  void shutdown() override;
  void track_placement(framework::shell::Frame& frame) override;
  void prepare_window(ImGuiContext& context) override;
  void tune_input(framework::scroll::WheelInput& input) override;
  void draw(framework::shell::Frame& frame) override;
  void complete_pending_signals() override;
  [[nodiscard]] bool settings_changed() const override { return settings_dirty; }
  void save_settings() override;
  void save_changed_account_settings() override;

  App(framework::shell::Waker waker, settings::Settings settings, std::filesystem::path settings_path);

 private:
  std::filesystem::path settings_path_;
  std::deque<Action> actions_;
  std::function<void(App&)> launch_drain_;
  std::optional<Clock::time_point> next_timer_;
};

}  // namespace orvo::app

#endif  // SRC_APP_APP_H
