#include "framework/shell/shell.h"

#include <imgui.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "framework/log/log.h"
#include "framework/log/panic.h"
#include "framework/shell/icon.h"
#include "framework/shell/taskbar_badge.h"
#include "ferrule/ferrobase/support/utf8.h"

namespace framework::shell {

namespace {

// [SECTION] program errors: broken invariants of the shell, which no input
// reaches. They stop the program.
[[noreturn]] void program_error(const char* message) { framework::log::panic(message); }

constexpr std::array<float, 2> kDefaultSize{1180.f, 780.f};
constexpr int kIconSize = 128;

std::optional<float> parse_number(std::string_view text) {
  float value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

using ferrule::ferrobase::support::is_valid_utf8;

std::string application_id() {
  const char* flatpak = std::getenv("FLATPAK_ID");
  if (flatpak != nullptr && is_valid_utf8(flatpak)) return flatpak;
  return "orvo";
}

// A toolkit context that belongs to no window, for App::update while the
// program runs in the background.
class DetachedContext {
 public:
  DetachedContext() : previous_(ImGui::GetCurrentContext()), context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(previous_);
  }
  ~DetachedContext() {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
  }
  DetachedContext(const DetachedContext&) = delete;
  DetachedContext& operator=(const DetachedContext&) = delete;
  ImGuiContext& get() { return *context_; }

 private:
  ImGuiContext* previous_;
  ImGuiContext* context_;
};

void shut_down(AppSlot::Borrow& borrow) {
  auto app = borrow.take();
  app->shutdown();
}

}  // namespace

// [SECTION] AppSlot and WindowLease

AppSlot::AppSlot(std::unique_ptr<Application> app) : app_(std::move(app)) {}

AppSlot::Borrow::Borrow(AppSlot& slot) : slot_(slot) {
  if (slot_.borrowed_) program_error("the app slot is already borrowed");
  slot_.borrowed_ = true;
}

AppSlot::Borrow::~Borrow() { slot_.borrowed_ = false; }

std::unique_ptr<Application> AppSlot::Borrow::take() { return std::move(slot_.app_); }

void AppSlot::Borrow::put(std::unique_ptr<Application> app) { slot_.app_ = std::move(app); }

WindowLease::WindowLease(std::unique_ptr<Application> app, std::shared_ptr<AppSlot> slot)
    : app_(std::move(app)), slot_(std::move(slot)) {}

WindowLease::~WindowLease() {
  if (!app_ || !slot_) return;
  auto borrow = slot_->borrow();
  borrow.put(std::move(app_));
}

Application& WindowLease::app() const {
  if (!app_) program_error("held until dropped");
  return *app_;
}

// [SECTION] ShellApp

ShellApp::ShellApp(WindowLease lease) : lease_(std::move(lease)) {}

void ShellApp::run_frame(Frame& frame) {
  if (!placement_restored_) {
    placement_restored_ = true;
    restore_window_placement(frame);
  }
  Application& application = app();
  application.update(*frame.context);
  if (application.show_requested()) {
    // A later start asked for the window (its request came in through the
    // wake-up path and this frame's update): in front and focused.
    if (frame.window != nullptr) frame.window->bring_to_front();
    application.clear_show_request();
  }
  application.track_placement(frame);

  const auto count = application.unread_count();
  if (frame.window == nullptr || !count) return;
  if (frame.window->kind() != NativeKind::Win32) return;
  if (!badge_.button_watch_installed) {
    badge_.button_watch_installed = true;
    if (!badge::install_button_watch(*frame.window)) {
      framework::log::debug("orvo::notify::badge_windows", "could not watch for a recreated taskbar button");
    }
  }
  if (const auto recreated = badge::take_recreated_button(); recreated && *recreated == frame.window) {
    badge_.taskbar = nullptr;
    badge_.state = 0;
    badge_.last_shown = -2;
  }
  const auto next = badge::update_taskbar(badge_, *frame.window, *count, application.badge_flag());
  if (next && frame.repaint) {
    const auto left = *next - std::chrono::steady_clock::now();
    frame.repaint->request_repaint_after(std::max(left, std::chrono::steady_clock::duration::zero()));
  }
}

void ShellApp::draw(Frame& frame) {
  Application& application = app();
  application.draw(frame);
  application.complete_pending_signals();
}

void ShellApp::tune_input(scroll::WheelInput& input) { app().tune_input(input); }

std::array<float, 4> ShellApp::clear_color() const {
  // (12, 12, 12) at alpha 180, straight alpha, returned premultiplied.
  constexpr float alpha = 180.f / 255.f;
  constexpr float level = 12.f / 255.f * alpha;
  return {level, level, level, alpha};
}

void ShellApp::on_exit() {
  Application& application = app();
  if (application.settings_changed()) application.save_settings();
  application.save_changed_account_settings();
}

// [SECTION] window options

std::array<float, 2> demo_size(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--demo-size") continue;
    if (i + 1 >= args.size()) return kDefaultSize;
    const std::string_view value = args[i + 1];
    const auto x = value.find('x');
    if (x == std::string_view::npos) return kDefaultSize;
    const auto width = parse_number(value.substr(0, x));
    const auto height = parse_number(value.substr(x + 1));
    if (!width || !height) return kDefaultSize;
    return {*width, *height};
  }
  return kDefaultSize;
}

WindowOptions main_window_options(const WindowPlacement& remembered, std::array<float, 2> default_size) {
  WindowOptions options;
  options.app_name = "Orvo";
  options.title = "Orvo";
  options.app_id = application_id();
  options.width = default_size[0];
  options.height = default_size[1];
  if (remembered.size && is_valid_size_component((*remembered.size)[0]) &&
      is_valid_size_component((*remembered.size)[1])) {
    options.width = (*remembered.size)[0];
    options.height = (*remembered.size)[1];
  }
  options.min_width = 400;
  options.min_height = 300;
  if (remembered.position && is_valid_position_component((*remembered.position)[0]) &&
      is_valid_position_component((*remembered.position)[1])) {
    options.position = Point{(*remembered.position)[0], (*remembered.position)[1]};
  }
  options.maximized = remembered.maximized;
  return options;
}

std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    const auto stop = end == std::string::npos ? all.size() : end;
    args.emplace_back(all.substr(start, stop - start));
    start = stop + 1;
  }
  return args;
}

// [SECTION] run_shell

std::expected<void, ToolkitError> run_shell(std::unique_ptr<Application> app, const Waker& waker,
                                            bool start_hidden, ShellEnvironment environment) {
  Toolkit& toolkit = environment.toolkit != nullptr ? *environment.toolkit : sdl_toolkit();
  const auto now = environment.now ? environment.now : [] { return Application::Clock::now(); };
  const std::vector<std::string> args =
      environment.args ? *environment.args : process_arguments();
  const auto slot = std::make_shared<AppSlot>(std::move(app));

  bool in_background = false;
  if (start_hidden) {
    auto borrow = slot->borrow();
    if (borrow && borrow->tray_running() && borrow->keep_running_in_background()) {
      borrow->enter_background();
      in_background = true;
    }
  }

  for (;;) {
    if (!in_background) {
      WindowOptions options;
      {
        auto borrow = slot->borrow();
        if (!borrow) program_error("the app waits in the shell until the window takes it");
        options = main_window_options(borrow->remembered_placement(), demo_size(args));
      }
      options.icon = environment.icon ? *environment.icon : window_icon(kIconSize);

      const WindowAppFactory create = [&](WindowCreation& creation) -> std::unique_ptr<WindowApp> {
        waker.attach(creation.repaint);
        std::unique_ptr<Application> taken;
        {
          auto borrow = slot->borrow();
          taken = borrow.take();
        }
        if (!taken) program_error("the shell hands out one lease per window");
        taken->prepare_window(creation.context);
        return std::make_unique<ShellApp>(WindowLease(std::move(taken), slot));
      };
      auto result = toolkit.run(options, create);
      waker.detach();
      if (!result) return result;

      auto borrow = slot->borrow();
      if (!borrow) {
        framework::log::error("loomwork_shell", "the window closed without returning the app state");
        return {};
      }
      if (borrow->quit_requested()) {
        shut_down(borrow);
        return {};
      }
      if (borrow->reopen_requested()) {
        start_hidden = false;
        continue;
      }
      if (!borrow->in_background()) {
        shut_down(borrow);
        return {};
      }
      in_background = true;
    }

    // Background loop: no window; the application still runs its update
    // whenever it is woken or its next timed event is due.
    std::optional<DetachedContext> detached(std::in_place);
    {
      auto borrow = slot->borrow();
      if (borrow) borrow->release_window_state();
    }
    for (;;) {
      std::optional<std::chrono::nanoseconds> timeout;
      {
        auto borrow = slot->borrow();
        if (!borrow) return {};
        borrow->update(detached->get());
        if (borrow->quit_requested()) {
          detached.reset();
          shut_down(borrow);
          return {};
        }
        if (borrow->show_requested()) {
          start_hidden = false;
          in_background = false;
          break;
        }
        timeout = borrow->next_wakeup(now());
      }
      waker.wait(timeout);
    }
  }
}

}  // namespace framework::shell
