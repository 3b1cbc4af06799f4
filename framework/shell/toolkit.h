// toolkit.h - the interface toolkit's window: SDL2 + OpenGL 3 + Dear ImGui.
//
// Features:
//  [x] one native window with an OpenGL 3 context and an ImGui context
//  [x] window application created once the window exists (with its context)
//  [x] per-frame logic and drawing, clear colour, exit callback
//  [x] draws only when something happens: input, a repaint request from any
//      thread (RepaintTarget), or a timed repaint
//  [x] viewport facts for placement tracking, native window queries for
//      placement restoring (SDL display queries)
//  [x] mouse-wheel input handed to the application before ImGui sees it
//  [x] returns to the caller when the window closes (the process goes on)
//  [x] clear failure when no display is reachable, checked on the very video
//      start that opens the window (SDL's offscreen fallback is refused)
//  [x] a video start that misses the named display (a connection the display
//      server refused for a moment) is retried a few times (video_start.h)
//  [x] bring the window to the front (restore, raise, focus) on request
//  [ ] several native windows (ImGui 1.86 has no multi-viewport support)
//
// Everything here runs on the interface thread, except RepaintTarget calls.
#ifndef FRAMEWORK_SHELL_TOOLKIT_H
#define FRAMEWORK_SHELL_TOOLKIT_H

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/shell/geometry.h"

struct ImGuiContext;

namespace framework::scroll {
struct WheelInput;
}

namespace framework::shell {

class RepaintTarget;

/// The OpenGL the renderer needs. The ImGui OpenGL 3 back end draws with
/// vertex array objects and GLSL 1.30 shaders, both OpenGL 3.0; the window
/// asks for exactly that (any profile), and failures name it.
struct GlRequirement {
  int major;
  int minor;
  const char* glsl_version;  ///< the back end's shader header
};
inline constexpr GlRequirement kRequiredGl{3, 0, "#version 130"};
/// "OpenGL 3.0": how messages name the OpenGL the renderer needs.
[[nodiscard]] std::string required_gl_name();

/// Why the toolkit could not run a window.
enum class ToolkitErrorKind : std::uint8_t {
  WindowSystem,   ///< no display, or the window could not be created
  EventLoop,      ///< the event loop could not start
  NoGlConfig,     ///< no matching OpenGL configuration
  GlContext,      ///< the OpenGL context could not be created
  GlPainter,      ///< the OpenGL painter could not start
};

struct ToolkitError {
  ToolkitErrorKind kind = ToolkitErrorKind::WindowSystem;
  std::string text;  ///< one line, fit for the console and the log

  [[nodiscard]] std::string message() const { return text; }
};

/// A square RGBA picture (straight alpha), row after row.
struct IconPixels {
  int size = 0;
  std::vector<std::uint8_t> rgba;
};

/// Options of one native window. Sizes are logical units.
struct WindowOptions {
  std::string app_name = "Orvo";
  std::string title = "Orvo";
  std::string app_id = "orvo";
  float width = 1180;
  float height = 780;
  float min_width = 400;
  float min_height = 300;
  std::optional<Point> position;  ///< outer top-left; left to the window manager when absent
  bool maximized = false;
  std::optional<IconPixels> icon;
  bool vsync = true;
};

/// What the toolkit reports of the window's viewport each frame. Rectangles
/// are in points (logical units at zoom 1).
struct ViewportInfo {
  bool minimized = false;
  bool fullscreen = false;
  bool close_requested = false;  ///< the user asked to close the window this frame
  std::optional<bool> maximized;
  std::optional<Rect> inner_rect;
  std::optional<Rect> outer_rect;
  Rect screen_rect;              ///< the input's screen rectangle
  float pixels_per_point = 1;    ///< physical pixels per point
  float zoom = 1;                ///< interface zoom factor
};

/// Which windowing system a native window belongs to.
enum class NativeKind : std::uint8_t { Sdl, Win32 };

/// Queries and commands on the frame's native window. Physical pixels.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  [[nodiscard]] virtual NativeKind kind() const = 0;
  [[nodiscard]] virtual bool is_minimized() const = 0;
  /// The outer rectangle (decorations included); none when it cannot be read.
  [[nodiscard]] virtual std::optional<Rect> outer_rect() const = 0;
  /// The primary monitor's index.
  [[nodiscard]] virtual int primary_monitor() const = 0;
  /// Every connected monitor's index.
  [[nodiscard]] virtual std::vector<int> monitors() const = 0;
  /// A monitor's full area (not its work area); none when it cannot be read.
  [[nodiscard]] virtual std::optional<Rect> monitor_bounds(int monitor) const = 0;
  /// Moves the window's outer top-left corner (logical units).
  virtual void set_outer_position(Point logical) = 0;
  /// Shows the window if hidden, restores it if minimized (a maximized
  /// window stays maximized), raises it above the others and gives it the
  /// input focus.
  virtual void bring_to_front() = 0;
};

/// One frame of a window, handed to the window application.
struct Frame {
  ImGuiContext* context = nullptr;
  ViewportInfo viewport;
  NativeWindow* window = nullptr;              ///< none for a detached context
  std::shared_ptr<RepaintTarget> repaint;      ///< the window's repaint side
};

/// What a window runs. The toolkit calls these on the interface thread, in
/// this order each frame: tune_input (before ImGui::NewFrame), run_frame,
/// draw (both between NewFrame and Render).
class WindowApp {
 public:
  virtual ~WindowApp() = default;
  /// Per-frame logic; by default calls update() with the frame's context.
  virtual void run_frame(Frame& frame);
  /// Simple per-frame hook for applications that need only the context.
  virtual void update(ImGuiContext& /*context*/) {}
  /// Drawing, after the logic of the same frame.
  virtual void draw(Frame& /*frame*/) {}
  /// Periodic save, every auto_save_interval().
  virtual void save() {}
  [[nodiscard]] virtual std::chrono::seconds auto_save_interval() const { return std::chrono::seconds(30); }
  /// Mouse-wheel input of the frame, before ImGui sees it.
  virtual void tune_input(scroll::WheelInput& /*input*/) {}
  /// Premultiplied RGBA in 0..1, used to clear the frame.
  [[nodiscard]] virtual std::array<float, 4> clear_color() const { return {0.f, 0.f, 0.f, 1.f}; }
  /// Whether ImGui's own memory (ini file) is kept across runs.
  [[nodiscard]] virtual bool persist_toolkit_memory() const { return false; }
  /// Once, when the window is about to close.
  virtual void on_exit() {}
  /// Set to true (from run_frame()) to close the window as if the user had.
  [[nodiscard]] virtual bool close_requested() const { return false; }
};

/// What the window creator receives once the window exists.
struct WindowCreation {
  ImGuiContext& context;
  std::shared_ptr<RepaintTarget> repaint;
};

using WindowAppFactory = std::function<std::unique_ptr<WindowApp>(WindowCreation&)>;

/// The toolkit as the shell uses it; tests substitute a scripted one.
class Toolkit {
 public:
  virtual ~Toolkit() = default;
  /// Opens a window, creates its application with `create`, runs it until
  /// the window closes, drops the application, and returns.
  [[nodiscard]] virtual std::expected<void, ToolkitError> run(const WindowOptions& options,
                                                              const WindowAppFactory& create) = 0;
};

/// The SDL2 + OpenGL 3 + ImGui toolkit.
[[nodiscard]] Toolkit& sdl_toolkit();

/// True when a display server answers (X11 or Wayland). Without one SDL would
/// quietly fall back to an offscreen driver and show nothing.
[[nodiscard]] bool display_available();

/// The failure "no display is available" unless `driver` (SDL's current video
/// driver, null before a start) is a driver that shows windows on a display.
[[nodiscard]] std::expected<void, ToolkitError> require_display_driver(const char* driver);

/// The failure for an OpenGL context that could not be made, naming the
/// OpenGL the renderer needs and SDL's reason.
[[nodiscard]] ToolkitError gl_context_error(std::string_view reason);

/// Opens a window and runs `app` until it closes. Returns when the window is
/// gone; the caller may open another one later.
[[nodiscard]] std::expected<void, ToolkitError> run_window(const WindowOptions& options,
                                                           WindowApp& app);

}  // namespace framework::shell

#endif  // FRAMEWORK_SHELL_TOOLKIT_H
