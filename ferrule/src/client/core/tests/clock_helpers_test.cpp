// The clock helpers read the injected clock: now_or's wall time and the
// floor rounding of negative milliseconds, elapsed_since's clamp at zero.
#include <gtest/gtest.h>

#include <chrono>

#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/client/core/clock_helpers.h"

namespace ferrule::client::core {
namespace {

using ferrule::ferrobase::support::ManualClock;
using namespace std::chrono_literals;

TEST(ClockHelpersTest, UnixMillisecondsConvertWithFloorDivision) {
  struct Case {
    std::int64_t millis;
    std::int64_t seconds;
    std::uint32_t nanos;
    std::int64_t day;
    std::int64_t second_of_day;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {1'999, 1, 999'000'000, 0, 1},
      {-1, -1, 999'000'000, -1, 86'399},  // 1969-12-31 23:59:59.999
      {-1'000, -1, 0, -1, 86'399},
      {-86'400'001, -86'401, 999'000'000, -2, 86'399},
      {1'700'000'000'123, 1'700'000'000, 123'000'000, 19'675, 80'000},
  };
  for (const auto& c : cases) {
    const auto t = utc_from_unix_millis(c.millis);
    EXPECT_EQ(t.unix_seconds, c.seconds) << c.millis;
    EXPECT_EQ(t.nanoseconds, c.nanos) << c.millis;
    EXPECT_EQ(t.days_since_epoch(), c.day) << c.millis;
    EXPECT_EQ(t.seconds_of_day(), c.second_of_day) << c.millis;
  }
}

TEST(ClockHelpersTest, NowOrKeepsTheGivenTimeElseReadsTheWallClock) {
  ManualClock clock(ManualClock::SystemTimePoint(std::chrono::milliseconds(-1)));
  const UtcDateTime given{42, 7};
  EXPECT_EQ(now_or(given, clock), given);
  EXPECT_EQ(now_or(std::nullopt, clock), (UtcDateTime{-1, 999'000'000}));
  clock.advance(1500us);  // 0.5 ms past the epoch: rounds down to 0 ms
  EXPECT_EQ(now_or(std::nullopt, clock), (UtcDateTime{0, 0}));
}

TEST(ClockHelpersTest, ElapsedSinceIsNeverNegative) {
  ManualClock clock;
  EXPECT_EQ(elapsed_since(std::nullopt, clock), std::nullopt);
  const auto start = clock.now();
  clock.advance(2500ms);
  EXPECT_EQ(elapsed_since(start, clock), std::chrono::nanoseconds(2500ms));
  EXPECT_EQ(elapsed_since(clock.now() + 5s, clock), std::chrono::nanoseconds::zero());
}

}  // namespace
}  // namespace ferrule::client::core
