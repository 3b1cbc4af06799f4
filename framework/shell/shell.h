// shell.h - the window shell: runs the interface for the whole program.
//
// run_shell opens the main window, lends the application state to it for as
// long as the window exists, takes it back when the window closes and, in
// background mode, keeps running the application's per-frame update without
// a window until it is asked to show a window again or to quit.
//
// Everything here runs on the interface thread; other threads reach the
// shell only through the Waker.
#ifndef FRAMEWORK_SHELL_SHELL_H
#define FRAMEWORK_SHELL_SHELL_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/shell/placement.h"
#include "framework/shell/toolkit.h"
#include "framework/shell/waker.h"

struct ImGuiContext;

namespace framework::shell {

/// What the shell needs of the application state. The application's `App`
/// implements it; the shell owns it through an AppSlot or a WindowLease.
class Application {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Application() = default;

  // [flags] read by the shell
  [[nodiscard]] virtual bool quit_requested() const = 0;
  [[nodiscard]] virtual bool in_background() const = 0;
  [[nodiscard]] virtual bool show_requested() const = 0;
  /// The window is on screen and in front: the show request is served.
  virtual void clear_show_request() = 0;
  [[nodiscard]] virtual bool reopen_requested() const = 0;
  /// Whether the tray icon runs.
  [[nodiscard]] virtual bool tray_running() const = 0;
  /// The setting keep_running_in_background.
  [[nodiscard]] virtual bool keep_running_in_background() const = 0;
  /// The remembered main window placement (from the settings).
  [[nodiscard]] virtual WindowPlacement remembered_placement() const = 0;
  /// The unread count for the taskbar badge; none when no badge is shown.
  [[nodiscard]] virtual std::optional<std::uint32_t> unread_count() const = 0;
  /// The flag the application keeps for the badge code.
  [[nodiscard]] virtual std::uint8_t badge_flag() const = 0;

  // [calls] made by the shell
  /// Per-frame update; `context` is the window's, or a detached one.
  virtual void update(ImGuiContext& context) = 0;
  /// Time until the next timed event that needs the application; none when
  /// nothing is due.
  [[nodiscard]] virtual std::optional<std::chrono::nanoseconds> next_wakeup(Clock::time_point now) = 0;
  /// Hidden start: sets in_background and completes pending signals.
  virtual void enter_background() = 0;
  /// Drops window-only state when going into the background.
  virtual void release_window_state() = 0;
  /// Final shutdown when the shell ends.
  virtual void shutdown() = 0;
  /// Tracks the main window's placement into the settings.
  virtual void track_placement(Frame& frame) = 0;
  /// Prepares a new window's toolkit context (fonts, loaders, plug-ins).
  virtual void prepare_window(ImGuiContext& context) = 0;
  /// Tunes the main window's mouse-wheel input before the toolkit sees it.
  virtual void tune_input(scroll::WheelInput& input) = 0;
  /// Draws one frame of the main window's content.
  virtual void draw(Frame& frame) = 0;
  /// Completes (with true) and removes every account's pending one-shot signal.
  virtual void complete_pending_signals() = 0;
  /// Whether the application settings are changed and not yet written.
  [[nodiscard]] virtual bool settings_changed() const = 0;
  /// Writes the application settings.
  virtual void save_settings() = 0;
  /// Writes the settings of every account whose settings are changed.
  virtual void save_changed_account_settings() = 0;
};

/// The shell's cell that holds the application state while no window has it.
/// Single-threaded; a second borrow while one is active stops the program.
class AppSlot {
 public:
  explicit AppSlot(std::unique_ptr<Application> app = nullptr);
  /// Checked access for the duration of one borrow.
  class Borrow {
   public:
    explicit Borrow(AppSlot& slot);
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    [[nodiscard]] Application* get() const { return slot_.app_.get(); }
    Application* operator->() const { return slot_.app_.get(); }
    [[nodiscard]] explicit operator bool() const { return slot_.app_ != nullptr; }
    /// Takes the application out; the slot is empty afterwards.
    [[nodiscard]] std::unique_ptr<Application> take();
    /// Puts an application in, dropping one that was there.
    void put(std::unique_ptr<Application> app);

   private:
    AppSlot& slot_;
  };
  [[nodiscard]] Borrow borrow() { return Borrow(*this); }

 private:
  std::unique_ptr<Application> app_;
  bool borrowed_ = false;
};

/// What a window holds instead of the application state. Dropping the lease
/// puts the application back into the slot.
class WindowLease {
 public:
  WindowLease(std::unique_ptr<Application> app, std::shared_ptr<AppSlot> slot);
  ~WindowLease();
  WindowLease(WindowLease&&) noexcept = default;
  WindowLease& operator=(WindowLease&&) = delete;
  WindowLease(const WindowLease&) = delete;
  WindowLease& operator=(const WindowLease&) = delete;
  /// The application; its absence is a program error ("held until dropped").
  [[nodiscard]] Application& app() const;

 private:
  std::unique_ptr<Application> app_;
  std::shared_ptr<AppSlot> slot_;
};

/// The taskbar badge's state of one window, owned by the ShellApp.
struct BadgeState {
  std::uint32_t state = 0;
  std::int64_t last_shown = -2;  ///< -2: nothing shown yet
  void* taskbar = nullptr;       ///< the taskbar interface, when one was made
  bool button_watch_installed = false;
};

/// The window application of the main window. Each frame, after the
/// application's update, a pending show request (another start asked for the
/// window) brings the window to the front and is cleared.
class ShellApp final : public WindowApp {
 public:
  explicit ShellApp(WindowLease lease);
  void run_frame(Frame& frame) override;
  void draw(Frame& frame) override;
  void tune_input(scroll::WheelInput& input) override;
  void save() override {}
  [[nodiscard]] std::chrono::seconds auto_save_interval() const override { return std::chrono::seconds(30); }
  [[nodiscard]] std::array<float, 4> clear_color() const override;
  [[nodiscard]] bool persist_toolkit_memory() const override { return false; }
  void on_exit() override;
  /// The window closes once the application asks to quit.
  [[nodiscard]] bool close_requested() const override { return lease_.app().quit_requested(); }
  [[nodiscard]] Application& app() const { return lease_.app(); }
  [[nodiscard]] const BadgeState& badge() const { return badge_; }

 private:
  WindowLease lease_;
  BadgeState badge_;
  bool placement_restored_ = false;
};

/// The main window's default size from the raw process arguments: the two
/// halves of "WxH" after "--demo-size", else 1180 x 780.
[[nodiscard]] std::array<float, 2> demo_size(std::span<const std::string> args);

/// The main window's options from the remembered placement and the default size.
[[nodiscard]] WindowOptions main_window_options(const WindowPlacement& remembered,
                                                std::array<float, 2> default_size);

/// What run_shell runs against; the defaults are the real ones.
struct ShellEnvironment {
  Toolkit* toolkit = nullptr;                         ///< default: sdl_toolkit()
  std::optional<std::vector<std::string>> args;       ///< default: the process arguments
  std::function<Application::Clock::time_point()> now;  ///< default: steady clock
  std::optional<IconPixels> icon;                     ///< default: the built-in icon
};

/// Runs the interface until the program is to end. Returns the toolkit's
/// start failure, if any.
[[nodiscard]] std::expected<void, ToolkitError> run_shell(std::unique_ptr<Application> app,
                                                          const Waker& waker, bool start_hidden,
                                                          ShellEnvironment environment = {});

/// The process arguments as the system passed them.
[[nodiscard]] std::vector<std::string> process_arguments();

}  // namespace framework::shell

#endif  // FRAMEWORK_SHELL_SHELL_H
