// video_start.h - starting the video subsystem with retries.
//
// Opening a connection to a display server can fail for a moment (a busy X
// server refuses a connection with EAGAIN or resets it). SDL then does not
// report a failure: it quietly moves on to a driver that shows nothing (the
// offscreen one), and the window would run unseen. So when a display is
// named and the start lands anywhere but on a display driver, or fails, the
// start is undone and tried again a few times after a short, growing pause.
//
// The decision and the loop take no SDL and no real time: the start, the
// stop and the pause are hooks, so tests drive them without a display and
// without sleeping.
#ifndef FRAMEWORK_SHELL_VIDEO_START_H
#define FRAMEWORK_SHELL_VIDEO_START_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace framework::shell {

/// True for the video drivers that show windows on a display (x11, wayland).
[[nodiscard]] bool is_display_driver(std::string_view driver);

/// True when `hint` (SDL's video driver hint, a comma-separated list) forces
/// drivers none of which shows windows on a display: retrying cannot help.
[[nodiscard]] bool forces_hidden_driver(std::string_view hint);

/// How often and how patiently the video start is retried.
struct VideoStartPolicy {
  int attempts = 5;                                ///< starts in all, the first included
  std::chrono::milliseconds first_pause{20};       ///< pause before the second start
  int pause_growth = 2;                            ///< each later pause is this many times longer
};

/// The policy the toolkit uses: five starts, pauses of 20, 40, 80 and 160 ms.
inline constexpr VideoStartPolicy kVideoStartPolicy{};

/// The outcome of one start of the video subsystem.
struct VideoStart {
  bool started = false;  ///< the subsystem started (and must be stopped later)
  std::string driver;    ///< the driver it picked; empty when it did not start
  std::string error;     ///< why it did not start; empty when it did
};

/// What to do after a start.
enum class VideoStartStep : std::uint8_t {
  Keep,   ///< keep this start: it is on a display driver, or no display is named
  Retry,  ///< undo this start, pause, start again
  GiveUp, ///< keep this start as it is: retrying cannot help or attempts are used up
};

/// The situation a start happened in.
struct VideoStartContext {
  bool display_named = false;   ///< DISPLAY or WAYLAND_DISPLAY is set
  std::string forced_hint;      ///< SDL's video driver hint; empty when unset
};

/// The decision after start number `attempt` (1-based) of `policy.attempts`.
[[nodiscard]] VideoStartStep next_video_start_step(const VideoStart& start, const VideoStartContext& context,
                                                   int attempt, const VideoStartPolicy& policy);

/// The pause before start number `attempt` + 1.
[[nodiscard]] std::chrono::milliseconds video_start_pause(int attempt, const VideoStartPolicy& policy);

/// The effects the retry loop needs.
struct VideoStartHooks {
  std::function<VideoStart()> start;                      ///< starts the subsystem once
  std::function<void()> stop;                             ///< stops a started subsystem
  std::function<void(std::chrono::milliseconds)> pause;   ///< waits before the next start
};

/// Starts the video subsystem, retrying as next_video_start_step() decides,
/// and logs every retry and how it ended. Returns the start that was kept;
/// when it reports `started`, the caller stops the subsystem when done.
[[nodiscard]] VideoStart start_video(const VideoStartHooks& hooks, const VideoStartContext& context,
                                     const VideoStartPolicy& policy = kVideoStartPolicy);

}  // namespace framework::shell

#endif  // FRAMEWORK_SHELL_VIDEO_START_H
