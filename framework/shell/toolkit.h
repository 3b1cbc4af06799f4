// toolkit.h - the interface toolkit's window: SDL2 + OpenGL 3 + Dear ImGui.
//
// Features:
//  [x] one native window with an OpenGL 3 context and an ImGui context
//  [x] per-frame callback, clear colour, exit callback
//  [x] returns to the caller when the window closes (the process goes on)
//  [x] clear failure when no display is reachable
//  [ ] several native windows (ImGui 1.86 has no multi-viewport support)
//
// Everything here runs on the interface thread.
#ifndef FRAMEWORK_SHELL_TOOLKIT_H
#define FRAMEWORK_SHELL_TOOLKIT_H

#include <array>
#include <expected>
#include <optional>
#include <string>

struct ImGuiContext;

namespace framework::shell {

/// Why the toolkit could not run a window.
struct ToolkitError {
  std::string message;  ///< one line, fit for the console and the log
};

/// Options of one native window. Sizes are logical units.
struct WindowOptions {
  std::string title = "Orvo";
  std::string app_id = "orvo";
  int width = 1180;
  int height = 780;
  int min_width = 400;
  int min_height = 300;
  std::optional<std::array<int, 2>> position;  ///< left to the window manager when absent
  bool maximized = false;
  bool vsync = true;
};

/// What a window runs. The toolkit calls these on the interface thread.
class WindowApp {
 public:
  virtual ~WindowApp() = default;
  /// Once per frame, between ImGui::NewFrame and ImGui::Render.
  virtual void update(ImGuiContext& context) = 0;
  /// Premultiplied RGBA in 0..1, used to clear the frame.
  [[nodiscard]] virtual std::array<float, 4> clear_color() const { return {0.f, 0.f, 0.f, 1.f}; }
  /// Once, when the window is about to close.
  virtual void on_exit() {}
  /// Set to true (from update()) to close the window as if the user had.
  [[nodiscard]] virtual bool close_requested() const { return false; }
};

/// True when a display server answers (X11 or Wayland). Without one SDL would
/// quietly fall back to an offscreen driver and show nothing.
[[nodiscard]] bool display_available();

/// Opens a window and runs it until it closes. Returns when the window is
/// gone; the caller may open another one later.
[[nodiscard]] std::expected<void, ToolkitError> run_window(const WindowOptions& options,
                                                           WindowApp& app);

}  // namespace framework::shell

#endif  // FRAMEWORK_SHELL_TOOLKIT_H
