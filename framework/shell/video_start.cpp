#include "framework/shell/video_start.h"

#include <algorithm>

#include "framework/log/log.h"

namespace framework::shell {

namespace {

constexpr std::string_view kLogTarget = "loomwork_shell::window";

// "x11", or "failed (reason)" when the start did not start anything.
std::string describe(const VideoStart& start) {
  if (!start.started) return "failed (" + start.error + ")";
  return "picked the '" + start.driver + "' driver";
}

}  // namespace

bool is_display_driver(std::string_view driver) { return driver == "x11" || driver == "wayland"; }

bool forces_hidden_driver(std::string_view hint) {
  if (hint.empty()) return false;
  while (true) {
    const auto comma = hint.find(',');
    if (is_display_driver(hint.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    hint.remove_prefix(comma + 1);
  }
}

VideoStartStep next_video_start_step(const VideoStart& start, const VideoStartContext& context, int attempt,
                                     const VideoStartPolicy& policy) {
  // Without a display no driver could show a window; with one, a display
  // driver is what was wanted.
  if (!context.display_named) return VideoStartStep::Keep;
  if (start.started && is_display_driver(start.driver)) return VideoStartStep::Keep;
  if (forces_hidden_driver(context.forced_hint)) return VideoStartStep::GiveUp;
  if (attempt >= policy.attempts) return VideoStartStep::GiveUp;
  return VideoStartStep::Retry;
}

std::chrono::milliseconds video_start_pause(int attempt, const VideoStartPolicy& policy) {
  auto pause = policy.first_pause;
  for (int i = 1; i < attempt; ++i) pause *= std::max(policy.pause_growth, 1);
  return pause;
}

VideoStart start_video(const VideoStartHooks& hooks, const VideoStartContext& context,
                       const VideoStartPolicy& policy) {
  for (int attempt = 1;; ++attempt) {
    VideoStart start = hooks.start();
    switch (next_video_start_step(start, context, attempt, policy)) {
      case VideoStartStep::Keep:
        if (attempt > 1) {
          framework::log::info(kLogTarget, "video start {} on attempt {}", describe(start), attempt);
        }
        return start;
      case VideoStartStep::GiveUp:
        if (forces_hidden_driver(context.forced_hint)) {
          framework::log::warn(kLogTarget, "video start {}: the video driver hint '{}' names no display driver",
                               describe(start), context.forced_hint);
        } else {
          framework::log::warn(kLogTarget, "video start {} although a display is named; gave up after {} attempts",
                               describe(start), attempt);
        }
        return start;
      case VideoStartStep::Retry:
        break;
    }
    const auto pause = video_start_pause(attempt, policy);
    framework::log::info(kLogTarget, "video start {} although a display is named; retrying in {} ms",
                         describe(start), pause.count());
    if (start.started) hooks.stop();
    hooks.pause(pause);
  }
}

}  // namespace framework::shell
