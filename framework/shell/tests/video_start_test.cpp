// The video start's retry: decided and driven without SDL and without sleeping.
#include "framework/shell/video_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace framework::shell {
namespace {

using namespace std::chrono_literals;

VideoStart on_driver(std::string driver) { return VideoStart{true, std::move(driver), {}}; }
VideoStart failed(std::string reason) { return VideoStart{false, {}, std::move(reason)}; }

const VideoStartContext kDisplay{.display_named = true, .forced_hint = {}};
const VideoStartContext kNoDisplay{.display_named = false, .forced_hint = {}};

TEST(VideoStart, DecidesFromTheDriverTheDisplayAndTheAttempt) {
  const VideoStartPolicy policy{.attempts = 3, .first_pause = 10ms, .pause_growth = 2};
  struct Case {
    const char* name;
    VideoStart start;
    VideoStartContext context;
    int attempt;
    VideoStartStep step;
  };
  const Case cases[] = {
      {"x11 with a display", on_driver("x11"), kDisplay, 1, VideoStartStep::Keep},
      {"wayland with a display", on_driver("wayland"), kDisplay, 1, VideoStartStep::Keep},
      {"offscreen with a display", on_driver("offscreen"), kDisplay, 1, VideoStartStep::Retry},
      {"dummy with a display", on_driver("dummy"), kDisplay, 2, VideoStartStep::Retry},
      {"failed with a display", failed("no X"), kDisplay, 1, VideoStartStep::Retry},
      {"offscreen on the last attempt", on_driver("offscreen"), kDisplay, 3, VideoStartStep::GiveUp},
      {"failed on the last attempt", failed("no X"), kDisplay, 3, VideoStartStep::GiveUp},
      {"offscreen without a display", on_driver("offscreen"), kNoDisplay, 1, VideoStartStep::Keep},
      {"failed without a display", failed("no driver"), kNoDisplay, 1, VideoStartStep::Keep},
      {"offscreen forced by the hint", on_driver("offscreen"), {true, "offscreen"}, 1, VideoStartStep::GiveUp},
      {"hint lists only hidden drivers", failed("none"), {true, "offscreen,dummy"}, 1, VideoStartStep::GiveUp},
      {"hint lists a display driver", on_driver("offscreen"), {true, "offscreen,x11"}, 1, VideoStartStep::Retry},
      {"hint names x11", failed("no X"), {true, "x11"}, 1, VideoStartStep::Retry},
      {"x11 kept whatever the hint", on_driver("x11"), {true, "offscreen"}, 1, VideoStartStep::Keep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_video_start_step(c.start, c.context, c.attempt, policy), c.step) << c.name;
  }
}

TEST(VideoStart, PausesGrowFromTheFirstOne) {
  const VideoStartPolicy policy{.attempts = 5, .first_pause = 20ms, .pause_growth = 2};
  EXPECT_EQ(video_start_pause(1, policy), 20ms);
  EXPECT_EQ(video_start_pause(2, policy), 40ms);
  EXPECT_EQ(video_start_pause(3, policy), 80ms);
  EXPECT_EQ(video_start_pause(4, policy), 160ms);
}

// Hooks that replay a script of starts and record what the loop did.
struct ScriptedVideo {
  std::vector<VideoStart> script;
  std::size_t starts = 0;
  int running = 0;  // started and not yet stopped
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::string> events;

  VideoStartHooks hooks() {
    return VideoStartHooks{
        .start =
            [this] {
              const VideoStart next = script.at(starts++);
              if (next.started) ++running;
              events.push_back(next.started ? "start " + next.driver : "start failed");
              return next;
            },
        .stop =
            [this] {
              --running;
              events.emplace_back("stop");
            },
        .pause =
            [this](std::chrono::milliseconds pause) {
              pauses.push_back(pause);
              events.push_back("pause " + std::to_string(pause.count()));
            },
    };
  }
};

TEST(VideoStart, RetriesAMissedDisplayUntilItsDriverStarts) {
  ScriptedVideo video{.script = {on_driver("offscreen"), failed("connection reset"), on_driver("x11")}};
  const auto kept = start_video(video.hooks(), kDisplay, VideoStartPolicy{5, 10ms, 2});
  EXPECT_TRUE(kept.started);
  EXPECT_EQ(kept.driver, "x11");
  EXPECT_EQ(video.starts, 3u);
  EXPECT_EQ(video.running, 1) << "only the kept start is left running";
  // A started subsystem is stopped before the pause; a failed one has nothing to stop.
  EXPECT_EQ(video.events, (std::vector<std::string>{"start offscreen", "stop", "pause 10", "start failed",
                                                    "pause 20", "start x11"}));
}

TEST(VideoStart, GivesUpAfterTheLastAttemptAndKeepsItsStart) {
  ScriptedVideo video{.script = {on_driver("offscreen"), on_driver("offscreen"), on_driver("offscreen"),
                                 on_driver("x11")}};
  const auto kept = start_video(video.hooks(), kDisplay, VideoStartPolicy{3, 5ms, 3});
  EXPECT_TRUE(kept.started);
  EXPECT_EQ(kept.driver, "offscreen") << "the caller refuses it with its own error";
  EXPECT_EQ(video.starts, 3u);
  EXPECT_EQ(video.running, 1);
  EXPECT_EQ(video.pauses, (std::vector<std::chrono::milliseconds>{5ms, 15ms}));
}

TEST(VideoStart, DoesNotRetryWhenItCannotHelp) {
  struct Case {
    const char* name;
    VideoStart first;
    VideoStartContext context;
  };
  const Case cases[] = {
      {"display driver at once", on_driver("wayland"), kDisplay},
      {"no display named", on_driver("offscreen"), kNoDisplay},
      {"hidden driver forced", on_driver("offscreen"), {true, "offscreen"}},
  };
  for (const auto& c : cases) {
    ScriptedVideo video{.script = {c.first, on_driver("x11")}};
    const auto kept = start_video(video.hooks(), c.context);
    EXPECT_EQ(kept.driver, c.first.driver) << c.name;
    EXPECT_EQ(video.starts, 1u) << c.name;
    EXPECT_TRUE(video.pauses.empty()) << c.name;
  }
}

TEST(VideoStart, TheToolkitsPolicyRetriesAFewTimesBriefly) {
  ScriptedVideo video{.script = std::vector<VideoStart>(10, failed("EAGAIN"))};
  const auto kept = start_video(video.hooks(), kDisplay);
  EXPECT_FALSE(kept.started);
  EXPECT_EQ(kept.error, "EAGAIN");
  EXPECT_EQ(video.starts, 5u);
  EXPECT_EQ(video.pauses, (std::vector<std::chrono::milliseconds>{20ms, 40ms, 80ms, 160ms}));
}

}  // namespace
}  // namespace framework::shell
