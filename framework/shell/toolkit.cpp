#include "framework/shell/toolkit.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/support/try.h"
#include "framework/scroll/wheel_tuning.h"
#include "framework/shell/video_start.h"
#include "framework/shell/waker.h"

namespace framework::shell {

void WindowApp::run_frame(Frame& frame) { update(*frame.context); }

namespace {

// [SECTION] helpers

using Clock = std::chrono::steady_clock;

std::unexpected<ToolkitError> fail(ToolkitErrorKind kind, std::string_view what) {
  return std::unexpected(ToolkitError{kind, std::string(what) + ": " + SDL_GetError()});
}

// [SECTION] owners of the window's SDL, OpenGL and ImGui resources
//
// Each owner releases its resource when it goes out of scope, so the
// teardown of a window is written once, in the order of the declarations
// (reversed), for the normal end and for every failure on the way.

// Whether the environment names a display at all (no SDL start needed).
bool display_named() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// One start of SDL's video subsystem, as the retry loop sees it.
VideoStart start_sdl_video() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return VideoStart{false, {}, SDL_GetError()};
  const char* driver = SDL_GetCurrentVideoDriver();
  return VideoStart{true, driver != nullptr ? driver : "", {}};
}

const VideoStartHooks& sdl_video_hooks() {
  static const VideoStartHooks hooks{
      .start = &start_sdl_video,
      .stop = [] { SDL_QuitSubSystem(SDL_INIT_VIDEO); },
      .pause = [](std::chrono::milliseconds pause) { SDL_Delay(static_cast<Uint32>(pause.count())); },
  };
  return hooks;
}

VideoStartContext video_start_context() {
  const char* hint = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  return VideoStartContext{display_named(), hint != nullptr ? hint : ""};
}

// SDL's video subsystem, started for one window and stopped with it so that
// the next window starts from a clean state. A start that lands on a driver
// without a display while one is named is retried (video_start.h).
class VideoSession {
 public:
  VideoSession() : ok_(start_video(sdl_video_hooks(), video_start_context()).started) {}
  ~VideoSession() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  bool ok_;
};

class SdlWindow {
 public:
  explicit SdlWindow(SDL_Window* window) : window_(window) {}
  ~SdlWindow() {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
  }
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;
  [[nodiscard]] SDL_Window* get() const { return window_; }

 private:
  SDL_Window* window_;
};

class GlContext {
 public:
  explicit GlContext(SDL_GLContext context) : context_(context) {}
  ~GlContext() {
    if (context_ != nullptr) SDL_GL_DeleteContext(context_);
  }
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;
  [[nodiscard]] SDL_GLContext get() const { return context_; }

 private:
  SDL_GLContext context_;
};

// The window's ImGui context, current while it lives; the context that was
// current before is current again afterwards.
class ImGuiSession {
 public:
  ImGuiSession() : previous_(ImGui::GetCurrentContext()), context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(context_);
  }
  ~ImGuiSession() {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
  }
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;
  [[nodiscard]] ImGuiContext* context() const { return context_; }

 private:
  ImGuiContext* previous_;
  ImGuiContext* context_;
};

// One of ImGui's back ends, shut down in the window's context.
class ImGuiBackend {
 public:
  ImGuiBackend(ImGuiContext* context, bool started, void (*shutdown)())
      : context_(context), started_(started), shutdown_(shutdown) {}
  ~ImGuiBackend() {
    if (!started_) return;
    ImGui::SetCurrentContext(context_);
    shutdown_();
  }
  ImGuiBackend(const ImGuiBackend&) = delete;
  ImGuiBackend& operator=(const ImGuiBackend&) = delete;
  [[nodiscard]] bool started() const { return started_; }

 private:
  ImGuiContext* context_;
  bool started_;
  void (*shutdown_)();
};

constexpr std::string_view kNoDisplay = "no display is available (set DISPLAY or WAYLAND_DISPLAY)";

std::unexpected<ToolkitError> no_display() {
  return std::unexpected(ToolkitError{ToolkitErrorKind::WindowSystem, std::string(kNoDisplay)});
}

// The SDL event type that only wakes the event loop for a repaint.
Uint32 repaint_event_type() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

// [SECTION] repaint requests from any thread

class SdlRepaint final : public RepaintTarget {
 public:
  void request_repaint() override {
    const std::lock_guard lock(mutex_);
    pending_ = true;
    wake_loop();
  }
  void request_repaint_after(std::chrono::nanoseconds delay) override {
    const std::lock_guard lock(mutex_);
    const auto at = Clock::now() + std::max(delay, std::chrono::nanoseconds::zero());
    if (!deadline_ || at < *deadline_) deadline_ = at;
    wake_loop();
  }
  // Loop side: whether a repaint is due now (and clears it).
  bool take_due(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    bool due = std::exchange(pending_, false);
    if (deadline_ && *deadline_ <= now) {
      deadline_.reset();
      due = true;
    }
    return due;
  }
  std::optional<Clock::time_point> deadline() {
    const std::lock_guard lock(mutex_);
    return deadline_;
  }
  // After this, requests no longer reach SDL (the window is gone).
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  void wake_loop() {
    if (closed_) return;
    SDL_Event event{};
    event.type = repaint_event_type();
    SDL_PushEvent(&event);
  }
  std::mutex mutex_;
  bool pending_ = false;
  bool closed_ = false;
  std::optional<Clock::time_point> deadline_;
};

// [SECTION] the native window

class SdlNativeWindow final : public NativeWindow {
 public:
  explicit SdlNativeWindow(SDL_Window* window) : window_(window) {}
  NativeKind kind() const override { return NativeKind::Sdl; }
  bool is_minimized() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }
  std::optional<Rect> outer_rect() const override {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    const float scale = pixels_per_point();
    return Rect{{float(x - left) * scale, float(y - top) * scale},
                {float(x + w + right) * scale, float(y + h + bottom) * scale}};
  }
  int primary_monitor() const override { return 0; }
  std::vector<int> monitors() const override {
    std::vector<int> all;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) all.push_back(i);
    return all;
  }
  std::optional<Rect> monitor_bounds(int monitor) const override {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(monitor, &bounds) != 0) return std::nullopt;
    const float scale = pixels_per_point();
    return Rect{{float(bounds.x) * scale, float(bounds.y) * scale},
                {float(bounds.x + bounds.w) * scale, float(bounds.y + bounds.h) * scale}};
  }
  void set_outer_position(Point logical) override {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = 0;
    SDL_SetWindowPosition(window_, static_cast<int>(std::lround(logical.x)) + left,
                          static_cast<int>(std::lround(logical.y)) + top);
  }
  void bring_to_front() override {
    const Uint32 flags = SDL_GetWindowFlags(window_);
    if ((flags & SDL_WINDOW_HIDDEN) != 0) SDL_ShowWindow(window_);
    // Restoring a maximized window would shrink it: only a minimized one is restored.
    if ((flags & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);  // raises the window and gives it the input focus
  }
  float pixels_per_point() const {
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    return w > 0 && dw > 0 ? float(dw) / float(w) : 1.f;
  }

 private:
  SDL_Window* window_;
};

ViewportInfo viewport_of(SDL_Window* window, const SdlNativeWindow& native, bool close_requested) {
  ViewportInfo info;
  const Uint32 flags = SDL_GetWindowFlags(window);
  info.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
  info.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
  info.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  info.close_requested = close_requested;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  info.inner_rect = Rect{{float(x), float(y)}, {float(x + w), float(y + h)}};
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0) {
    info.outer_rect = Rect{{float(x - left), float(y - top)}, {float(x + w + right), float(y + h + bottom)}};
  }
  const ImGuiIO& io = ImGui::GetIO();
  info.screen_rect = Rect{{0, 0}, {io.DisplaySize.x, io.DisplaySize.y}};
  info.pixels_per_point = native.pixels_per_point();
  info.zoom = 1.f;
  return info;
}

// [SECTION] mouse wheel

scroll::Modifiers current_modifiers() {
  const SDL_Keymod mod = SDL_GetModState();
  return scroll::Modifiers{.alt = (mod & KMOD_ALT) != 0,
                           .ctrl = (mod & KMOD_CTRL) != 0,
                           .shift = (mod & KMOD_SHIFT) != 0,
                           .command = (mod & KMOD_GUI) != 0};
}

// A wheel event with whole amounts comes from a notched wheel (lines); one
// with fractional amounts from a touchpad or a smooth wheel (points).
scroll::WheelEvent wheel_event_of(const SDL_MouseWheelEvent& wheel, float line_speed) {
  const float flip = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.f : 1.f;
  const float x = wheel.preciseX * flip;
  const float y = wheel.preciseY * flip;
  const bool whole = std::floor(x) == x && std::floor(y) == y;
  if (whole) return scroll::WheelEvent{x, y, scroll::WheelUnit::Line, current_modifiers()};
  return scroll::WheelEvent{x * line_speed, y * line_speed, scroll::WheelUnit::Point, current_modifiers()};
}

// ImGui 1.86 scrolls a window by 5 font heights per wheel unit.
float imgui_wheel_step() {
  const ImGuiIO& io = ImGui::GetIO();
  float font = 13.f;
  if (io.Fonts != nullptr && !io.Fonts->Fonts.empty()) font = io.Fonts->Fonts[0]->FontSize;
  return 5.f * font * io.FontGlobalScale;
}

void set_icon(SDL_Window* window, const IconPixels& icon) {
  if (icon.size <= 0 || icon.rgba.size() < std::size_t(icon.size) * icon.size * 4) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(icon.rgba.data()), icon.size, icon.size, 32, icon.size * 4,
      SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

float valid_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// [SECTION] the toolkit

class SdlToolkit final : public Toolkit {
 public:
  [[nodiscard]] std::expected<void, ToolkitError> run(const WindowOptions& options,
                                                      const WindowAppFactory& create) override;
};

}  // namespace

std::string required_gl_name() {
  return "OpenGL " + std::to_string(kRequiredGl.major) + "." + std::to_string(kRequiredGl.minor);
}

std::expected<void, ToolkitError> require_display_driver(const char* driver) {
  if (driver == nullptr || !is_display_driver(driver)) return no_display();
  return {};
}

ToolkitError gl_context_error(std::string_view reason) {
  return ToolkitError{ToolkitErrorKind::GlContext,
                      "could not create an " + required_gl_name() + " context: " + std::string(reason)};
}

bool display_available() {
  if (!display_named()) return false;
  const VideoSession video;
  return video.ok() && require_display_driver(SDL_GetCurrentVideoDriver()).has_value();
}

Toolkit& sdl_toolkit() {
  static SdlToolkit toolkit;
  return toolkit;
}

std::expected<void, ToolkitError> run_window(const WindowOptions& options, WindowApp& app) {
  // Borrows `app` for the window's lifetime without owning it.
  struct Borrowed final : WindowApp {
    explicit Borrowed(WindowApp& inner) : inner_(inner) {}
    void run_frame(Frame& frame) override { inner_.run_frame(frame); }
    void draw(Frame& frame) override { inner_.draw(frame); }
    void save() override { inner_.save(); }
    std::chrono::seconds auto_save_interval() const override { return inner_.auto_save_interval(); }
    void tune_input(scroll::WheelInput& input) override { inner_.tune_input(input); }
    std::array<float, 4> clear_color() const override { return inner_.clear_color(); }
    bool persist_toolkit_memory() const override { return inner_.persist_toolkit_memory(); }
    void on_exit() override { inner_.on_exit(); }
    bool close_requested() const override { return inner_.close_requested(); }
    WindowApp& inner_;
  };
  return sdl_toolkit().run(options, [&app](WindowCreation&) { return std::make_unique<Borrowed>(app); });
}

namespace {

// [SECTION] opening the window

void set_window_hints(const WindowOptions& options) {
  SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
  SDL_SetHint("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str());
  SDL_SetHint("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id.c_str());
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
}

// The OpenGL the renderer needs, in whatever profile the driver offers.
void request_gl_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, kRequiredGl.major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, kRequiredGl.minor);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

SDL_Window* create_native_window(const WindowOptions& options) {
  auto flags = static_cast<SDL_WindowFlags>(SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (options.maximized) flags = static_cast<SDL_WindowFlags>(flags | SDL_WINDOW_MAXIMIZED);
  const int x = options.position ? static_cast<int>(std::lround(options.position->x))
                                 : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
  const int y = options.position ? static_cast<int>(std::lround(options.position->y))
                                 : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
  // The window is never smaller than its minimum inner size.
  const float width = std::max(valid_or(options.width, options.min_width), options.min_width);
  const float height = std::max(valid_or(options.height, options.min_height), options.min_height);
  SDL_Window* window = SDL_CreateWindow(options.title.c_str(), x, y, static_cast<int>(std::lround(width)),
                                        static_cast<int>(std::lround(height)), flags);
  if (window == nullptr) return nullptr;
  SDL_SetWindowMinimumSize(window, static_cast<int>(options.min_width), static_cast<int>(options.min_height));
  if (options.icon) set_icon(window, *options.icon);
  return window;
}

// [SECTION] the event loop

// Runs frames of `app` until the window closes. Draws only when something
// happened: input, a repaint request or a due timed repaint.
class FrameLoop {
 public:
  FrameLoop(SDL_Window* window, ImGuiContext* context, WindowApp& app, std::shared_ptr<SdlRepaint> repaint)
      : window_(window), native_(window), context_(context), app_(app), repaint_(std::move(repaint)) {}

  void run() {
    while (!closed_) {
      take_events();
      if (repaint_->take_due(Clock::now())) frames_due_ = std::max(frames_due_, 1);
      if (frames_due_ == 0) continue;
      --frames_due_;
      draw_frame();
      if (Clock::now() - last_save_ >= app_.auto_save_interval()) {
        last_save_ = Clock::now();
        app_.save();
      }
      if (closing_ || app_.close_requested()) closed_ = true;
    }
  }

 private:
  // Waits for the next event unless frames are due, then takes every event waiting.
  void take_events() {
    SDL_Event event;
    bool have_event = false;
    if (frames_due_ > 0) {
      have_event = SDL_PollEvent(&event) != 0;
    } else {
      int timeout_ms = -1;
      if (const auto deadline = repaint_->deadline()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
      }
      have_event = (timeout_ms < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout_ms)) != 0;
    }
    while (have_event) {
      take_event(event);
      have_event = SDL_PollEvent(&event) != 0;
    }
  }

  void take_event(const SDL_Event& event) {
    if (event.type == repaint_event_type()) return;  // only wakes the loop; take_due decides
    frames_due_ = std::max(frames_due_, 2);
    if (event.type == SDL_MOUSEWHEEL) {
      wheel_events_.push_back(wheel_event_of(event.wheel, line_speed_));
      return;
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_QUIT) closing_ = true;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
        event.window.windowID == SDL_GetWindowID(window_)) {
      closing_ = true;
    }
  }

  // Wheel input goes through the application's tuning before ImGui sees it.
  void feed_wheel_input() {
    scroll::WheelInput wheel;
    wheel.time = static_cast<double>(SDL_GetTicks64()) / 1000.0;
    wheel.line_scroll_speed = line_speed_;
    for (const auto& e : wheel_events_) {
      const float factor = e.unit == scroll::WheelUnit::Point ? 1.f : line_speed_;
      wheel.delta_x += e.x * factor;
      wheel.delta_y += e.y * factor;
    }
    wheel.events = std::exchange(wheel_events_, {});
    app_.tune_input(wheel);
    line_speed_ = wheel.line_scroll_speed;
    const float step = imgui_wheel_step();
    ImGui::GetIO().MouseWheelH += wheel.delta_x / step;
    ImGui::GetIO().MouseWheel += wheel.delta_y / step;
  }

  void draw_frame() {
    feed_wheel_input();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    Frame frame{context_, viewport_of(window_, native_, closing_), &native_, repaint_};
    app_.run_frame(frame);
    app_.draw(frame);
    ImGui::Render();
    const ImGuiIO& io = ImGui::GetIO();
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    const auto color = app_.clear_color();
    glClearColor(color[0], color[1], color[2], color[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window_);
  }

  SDL_Window* window_;
  SdlNativeWindow native_;
  ImGuiContext* context_;
  WindowApp& app_;
  std::shared_ptr<SdlRepaint> repaint_;
  float line_speed_ = scroll::kToolkitLineScrollSpeed;
  int frames_due_ = 2;  // the first frames lay the interface out
  bool closing_ = false;
  bool closed_ = false;
  Clock::time_point last_save_ = Clock::now();
  std::vector<scroll::WheelEvent> wheel_events_;
};

}  // namespace

std::expected<void, ToolkitError> SdlToolkit::run(const WindowOptions& options, const WindowAppFactory& create) {
  if (!display_named()) return no_display();
  set_window_hints(options);
  // The driver is checked on the video start that opens the window: a
  // display that went away since any earlier check leaves SDL on its
  // offscreen driver, where the window would run unseen.
  const VideoSession video;
  if (!video.ok()) return fail(ToolkitErrorKind::EventLoop, "could not start the video subsystem");
  ORVO_TRY_VOID(require_display_driver(SDL_GetCurrentVideoDriver()));
  if (SDL_GL_LoadLibrary(nullptr) != 0) return fail(ToolkitErrorKind::NoGlConfig, "no OpenGL library");
  request_gl_attributes();

  const SdlWindow window(create_native_window(options));
  if (window.get() == nullptr) return fail(ToolkitErrorKind::WindowSystem, "could not create the window");
  const GlContext gl(SDL_GL_CreateContext(window.get()));
  if (gl.get() == nullptr) return std::unexpected(gl_context_error(SDL_GetError()));
  SDL_GL_MakeCurrent(window.get(), gl.get());
  SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);

  IMGUI_CHECKVERSION();
  const ImGuiSession imgui;
  const ImGuiBackend platform(imgui.context(), ImGui_ImplSDL2_InitForOpenGL(window.get(), gl.get()),
                              &ImGui_ImplSDL2_Shutdown);
  if (!platform.started()) return fail(ToolkitErrorKind::WindowSystem, "could not start ImGui's SDL back end");
  const ImGuiBackend renderer(imgui.context(), ImGui_ImplOpenGL3_Init(kRequiredGl.glsl_version),
                              &ImGui_ImplOpenGL3_Shutdown);
  if (!renderer.started()) {
    return std::unexpected(ToolkitError{ToolkitErrorKind::GlPainter, "could not start the OpenGL painter"});
  }

  auto repaint = std::make_shared<SdlRepaint>();
  std::unique_ptr<WindowApp> app;
  {
    WindowCreation creation{*imgui.context(), repaint};
    app = create(creation);
  }
  ImGui::SetCurrentContext(imgui.context());
  if (!app->persist_toolkit_memory()) ImGui::GetIO().IniFilename = nullptr;

  FrameLoop(window.get(), imgui.context(), *app, repaint).run();
  app->on_exit();
  repaint->close();
  app.reset();  // before the ImGui context and the window it drew in
  return {};
}

}  // namespace framework::shell
