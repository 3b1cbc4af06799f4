// Tests of millisecond time stamps as UTC date-times.
#include <chrono>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/time/utc_time.h"
#include "ferrule/ferrobase/support/manual_clock.h"

namespace ferrule::ferrobase::time {
namespace {

using namespace std::chrono;

TEST(UtcTimeTest, EpochAndTheMillisecondBeforeIt) {
  support::ManualClock clock;
  const auto epoch = datetime_from_millis(0, clock);
  EXPECT_EQ(epoch.date(), year_month_day(year(1970), month(1), day(1)));
  EXPECT_EQ(epoch.seconds_of_day, 0U);
  EXPECT_EQ(epoch.nanoseconds, 0U);
  EXPECT_EQ(epoch.days_from_ce, 719'163);

  const auto before = datetime_from_millis(-1, clock);
  EXPECT_EQ(before.date(), year_month_day(year(1969), month(12), day(31)));
  EXPECT_EQ(before.seconds_of_day, 86'399U);
  EXPECT_EQ(before.nanoseconds, 999'000'000U);
  EXPECT_EQ(before.unix_millis(), -1);

  const auto later = datetime_from_millis(1'700'000'000'123, clock);
  EXPECT_EQ(later.date(), year_month_day(year(2023), month(11), day(14)));
  EXPECT_EQ(later.seconds_of_day, 22 * 3600U + 13 * 60U + 20U);
  EXPECT_EQ(later.nanoseconds, 123'000'000U);
  EXPECT_EQ(later.unix_millis(), 1'700'000'000'123);
}

TEST(UtcTimeTest, OutOfRangeStampsGiveTheClocksTime) {
  support::ManualClock clock;
  clock.advance(seconds(90));
  const auto now = now_utc(clock);
  EXPECT_EQ(now.unix_millis(), now_millis(clock));
  for (const auto millis : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                            std::int64_t{400'000} * 365 * 86'400'000}) {
    EXPECT_FALSE(checked_datetime_from_millis(millis)) << millis;
    EXPECT_EQ(datetime_from_millis(millis, clock), now) << millis;
  }
  EXPECT_TRUE(checked_datetime_from_millis(std::int64_t{30'000} * 365 * 86'400'000));
}

TEST(UtcTimeTest, SecondsAreTheWholeSecondsOfTheClocksMilliseconds) {
  support::ManualClock clock(support::ManualClock::SystemTimePoint(milliseconds(1'700'000'000'500)));
  EXPECT_EQ(now_millis(clock), 1'700'000'000'500);
  EXPECT_EQ(now_secs(clock), 1'700'000'000);
  clock.advance(milliseconds(499));
  EXPECT_EQ(now_secs(clock), 1'700'000'000);
  clock.advance(milliseconds(1));
  EXPECT_EQ(now_secs(clock), 1'700'000'001);
}

}  // namespace
}  // namespace ferrule::ferrobase::time
