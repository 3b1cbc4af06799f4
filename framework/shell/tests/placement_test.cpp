#include "framework/shell/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "framework/log/logger.h"
#include "framework/shell/toolkit.h"
#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace framework::shell {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Placement, ValidityRules) {
  struct Case {
    float value;
    bool size_ok;
    bool position_ok;
  };
  for (const Case c : {Case{0.f, false, true}, Case{-1.f, false, true}, Case{1.f, true, true},
                       Case{16384.f, true, true}, Case{16385.f, false, true},
                       Case{-32768.f, false, true}, Case{32768.f, false, true},
                       Case{32769.f, false, false}, Case{-32769.f, false, false},
                       Case{kInf, false, false}, Case{-kInf, false, false}, Case{kNaN, false, false}}) {
    EXPECT_EQ(is_valid_size_component(c.value), c.size_ok) << c.value;
    EXPECT_EQ(is_valid_position_component(c.value), c.position_ok) << c.value;
  }
}

ViewportInfo normal_window(float x, float y, float w, float h) {
  ViewportInfo info;
  info.maximized = false;
  info.inner_rect = Rect{{x, y}, {x + w, y + h}};
  info.outer_rect = Rect{{x - 1, y - 30}, {x + w + 1, y + h + 1}};
  info.screen_rect = Rect{{0, 0}, {w, h}};
  return info;
}

TEST(Placement, TracksSizeAndOuterPosition) {
  WindowPlacement placement;
  EXPECT_TRUE(track_window_placement(placement, normal_window(100, 130, 800, 600)));
  ASSERT_TRUE(placement.size);
  EXPECT_EQ(*placement.size, (std::array{800.f, 600.f}));
  ASSERT_TRUE(placement.position);
  EXPECT_EQ(*placement.position, (std::array{99.f, 100.f}));
  EXPECT_FALSE(track_window_placement(placement, normal_window(100, 130, 800, 600)));
}

TEST(Placement, ChangesOfHalfAUnitOrLessAreIgnored) {
  WindowPlacement placement;
  ASSERT_TRUE(track_window_placement(placement, normal_window(100, 130, 800, 600)));
  EXPECT_FALSE(track_window_placement(placement, normal_window(100.5f, 130, 800.5f, 600)));
  EXPECT_EQ((*placement.size)[0], 800.f);
  EXPECT_TRUE(track_window_placement(placement, normal_window(100, 130, 800.6f, 600)));
  EXPECT_FLOAT_EQ((*placement.size)[0], 800.6f);
}

TEST(Placement, InvalidSizesLeaveTheStoredOne) {
  for (const float width : {0.f, 20000.f}) {
    WindowPlacement placement;
    placement.size = std::array{800.f, 600.f};
    placement.position = std::array{99.f, 100.f};
    EXPECT_FALSE(track_window_placement(placement, normal_window(100, 130, width, 600))) << width;
    EXPECT_EQ(*placement.size, (std::array{800.f, 600.f}));
  }
}

TEST(Placement, MinimizedAndFullScreenWindowsAreNotTracked) {
  for (const bool minimized : {true, false}) {
    WindowPlacement placement;
    auto info = normal_window(10, 40, 500, 400);
    info.minimized = minimized;
    info.fullscreen = !minimized;
    info.maximized = true;
    EXPECT_FALSE(track_window_placement(placement, info));
    EXPECT_EQ(placement, WindowPlacement{}) << "not even the maximized state";
  }
}

TEST(Placement, MaximizedWindowRecordsOnlyTheFlag) {
  WindowPlacement placement;
  placement.size = std::array{800.f, 600.f};
  placement.position = std::array{99.f, 100.f};
  auto info = normal_window(0, 0, 1920, 1050);
  info.maximized = true;
  EXPECT_TRUE(track_window_placement(placement, info));
  EXPECT_TRUE(placement.maximized);
  EXPECT_EQ(*placement.size, (std::array{800.f, 600.f}));
  EXPECT_EQ(*placement.position, (std::array{99.f, 100.f}));
  EXPECT_FALSE(track_window_placement(placement, info));

  // Back to normal: the flag clears and the new size is recorded.
  EXPECT_TRUE(track_window_placement(placement, normal_window(100, 130, 900, 600)));
  EXPECT_FALSE(placement.maximized);
  EXPECT_EQ((*placement.size)[0], 900.f);
}

TEST(Placement, FallsBackToScreenAndInnerRectangles) {
  ViewportInfo info;
  info.screen_rect = Rect{{0, 0}, {700, 500}};
  WindowPlacement placement;
  EXPECT_TRUE(track_window_placement(placement, info)) << "size from the screen rectangle";
  EXPECT_EQ(*placement.size, (std::array{700.f, 500.f}));
  EXPECT_FALSE(placement.position) << "no rectangle gives the position";

  info.inner_rect = Rect{{40, 50}, {740, 550}};
  EXPECT_TRUE(track_window_placement(placement, info));
  EXPECT_EQ(*placement.position, (std::array{40.f, 50.f})) << "inner corner when no outer one";

  info.zoom = 2.f;
  WindowPlacement zoomed;
  EXPECT_TRUE(track_window_placement(zoomed, info));
  EXPECT_EQ(*zoomed.size, (std::array{1400.f, 1000.f}));
  EXPECT_EQ(*zoomed.position, (std::array{80.f, 100.f}));
}

TEST(Placement, InvalidPositionIsNotRecorded) {
  WindowPlacement placement;
  auto info = normal_window(40000, 10, 800, 600);
  EXPECT_TRUE(track_window_placement(placement, info)) << "the size still counts";
  EXPECT_FALSE(placement.position);
}

TEST(Placement, RescuePositionTable) {
  const Rect primary{{0, 0}, {1920, 1080}};
  const Rect second{{1920, 0}, {3840, 1080}};
  struct Case {
    const char* what;
    Rect window;
    std::vector<Rect> monitors;
    std::optional<Point> expected;
  };
  const std::vector<Case> cases = {
      {"on the second monitor, now gone", Rect{{2000, 100}, {2800, 700}}, {primary, primary},
       Point{560, 240}},
      {"still on the second monitor", Rect{{2000, 100}, {2800, 700}}, {primary, primary, second},
       std::nullopt},
      {"one pixel row and column of overlap", Rect{{1919, 1079}, {2719, 1679}}, {primary, primary},
       std::nullopt},
      {"touching an edge", Rect{{1920, 100}, {2720, 700}}, {primary, primary}, Point{560, 240}},
      {"wider than the monitor", Rect{{-5000, 0}, {-2000, 600}}, {primary, primary}, Point{0, 240}},
      {"odd free space rounds half away from zero", Rect{{5000, 0}, {5001, 1}}, {primary},
       Point{960, 540}},
      {"no monitors", Rect{{5000, 0}, {5800, 600}}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rescue_position(c.window, c.monitors), c.expected) << c.what;
  }
  // Half-pixel centring: (1920 - 801) / 2 = 559.5 -> 560.
  EXPECT_EQ(rescue_position(Rect{{5000, 0}, {5801, 600}}, std::vector{primary}), (Point{560, 240}));
}

class FakeWindow : public NativeWindow {
 public:
  NativeKind kind() const override { return NativeKind::Sdl; }
  bool is_minimized() const override { return minimized; }
  std::optional<Rect> outer_rect() const override { return outer; }
  int primary_monitor() const override { return 0; }
  std::vector<int> monitors() const override {
    std::vector<int> all;
    for (const auto& [index, rect] : bounds) all.push_back(index);
    return all;
  }
  std::optional<Rect> monitor_bounds(int monitor) const override {
    const auto found = bounds.find(monitor);
    if (found == bounds.end()) return std::nullopt;
    return found->second;
  }
  void set_outer_position(Point logical) override { moved_to.push_back(logical); }
  void bring_to_front() override {}

  bool minimized = false;
  std::optional<Rect> outer;
  std::map<int, Rect> bounds;
  std::vector<Point> moved_to;
};

// The process's logger, installed once, writing to a file the tests read;
// the file's folder goes when the process ends.
const std::filesystem::path& test_log_file() {
  static const testkit::support::TempDir folder("orvo-placement-test");
  static const std::filesystem::path path = [] {
    auto file = folder / "orvo.log";
    auto config = framework::log::LogConfig::make("orvo", "test");
    config.filter = "warn";
    config.log_file = file;
    EXPECT_TRUE(framework::log::init_logging(std::move(config)));
    return file;
  }();
  return path;
}

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_start_ = testkit::support::read_file(test_log_file()).size();
    window_.bounds = {{0, Rect{{0, 0}, {1920, 1080}}}};
    frame_.window = &window_;
  }

  std::string log_text() const { return testkit::support::read_file(test_log_file()).substr(log_start_); }

  int warnings() const {
    const std::string text = log_text();
    int count = 0;
    for (auto at = text.find("moving it to the primary one"); at != std::string::npos;
         at = text.find("moving it to the primary one", at + 1)) {
      ++count;
    }
    return count;
  }

  std::size_t log_start_ = 0;
  FakeWindow window_;
  Frame frame_;
};

TEST_F(RestoreTest, MovesALostWindowToThePrimaryMonitorWithOneWarning) {
  window_.outer = Rect{{2000, 100}, {2800, 700}};
  frame_.viewport.pixels_per_point = 2.f;
  restore_window_placement(frame_);
  ASSERT_EQ(window_.moved_to.size(), 1u);
  EXPECT_EQ(window_.moved_to[0], (Point{280, 120})) << "physical pixels divided by pixels per point";
  EXPECT_EQ(warnings(), 1);
  EXPECT_NE(log_text().find("WARN loomwork_shell::window] the restored window was on no connected monitor; "
                            "moving it to the primary one"),
            std::string::npos);
}

TEST_F(RestoreTest, VisibleMinimizedOrUnreadableWindowsStay) {
  window_.outer = Rect{{100, 100}, {900, 700}};
  restore_window_placement(frame_);
  window_.outer = Rect{{2000, 100}, {2800, 700}};
  window_.minimized = true;
  restore_window_placement(frame_);
  window_.minimized = false;
  window_.outer.reset();
  restore_window_placement(frame_);
  Frame no_window;
  restore_window_placement(no_window);
  EXPECT_TRUE(window_.moved_to.empty());
  EXPECT_EQ(warnings(), 0);
}

TEST_F(RestoreTest, UnreadableMonitorsAreLeftOut) {
  window_.outer = Rect{{2000, 100}, {2800, 700}};
  window_.bounds = {{1, Rect{{1920, 0}, {3840, 1080}}}};  // the primary (0) cannot be read
  restore_window_placement(frame_);
  EXPECT_TRUE(window_.moved_to.empty()) << "the window lies on monitor 1";
}

}  // namespace
}  // namespace framework::shell
