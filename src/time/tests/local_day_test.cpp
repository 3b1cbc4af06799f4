#include "src/time/local_day.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvo::time {
namespace {

Zone zone(const char* name) {
  auto found = Zone::named(name);
  EXPECT_TRUE(found) << name;
  return found.value_or(Zone());
}

LocalDayCache cache_in(const char* name) {
  return LocalDayCache([name] { return zone(name); });
}

TEST(LocalDayCache, SameDayIsAnsweredFromTheSpan) {
  auto cache = cache_in("Europe/Berlin");
  // 2024-06-12 08:00 to 23:00 local time (UTC+2).
  for (std::int64_t t = 1718172000; t < 1718172000 + 15 * 3600; t += 600) {
    EXPECT_EQ(cache.day_of(t), (CivilDate{2024, 6, 12}));
  }
  EXPECT_EQ(cache.computations(), 1u);
}

TEST(LocalDayCache, OneSecondAcrossLocalMidnightChangesTheDate) {
  auto cache = cache_in("Europe/Berlin");
  const std::int64_t midnight = 1718229600;  // 2024-06-13 00:00 +02:00
  EXPECT_EQ(cache.day_of(midnight - 1), (CivilDate{2024, 6, 12}));
  EXPECT_EQ(cache.day_of(midnight), (CivilDate{2024, 6, 13}));
  EXPECT_EQ(cache.computations(), 2u) << "the second moment recomputes the span";
}

TEST(LocalDayCache, DaylightSavingDaysAre23And25HoursLong) {
  struct Case {
    std::int64_t start;
    std::int64_t hours;
    CivilDate date;
  };
  // Berlin: 2024-03-31 starts at 00:00 +01:00; 2024-10-27 at 00:00 +02:00.
  for (const Case c : {Case{1711839600, 23, {2024, 3, 31}}, Case{1729980000, 25, {2024, 10, 27}}}) {
    auto cache = cache_in("Europe/Berlin");
    EXPECT_EQ(cache.day_of(c.start), c.date);
    EXPECT_EQ(cache.day_of(c.start + c.hours * 3600 - 1), c.date) << "last second of the local day";
    EXPECT_EQ(cache.computations(), 1u);
    EXPECT_NE(cache.day_of(c.start + c.hours * 3600), c.date);
  }
}

TEST(LocalDayCache, OutsideTheSupportedRangeGivesNothing) {
  auto cache = cache_in("UTC");
  EXPECT_EQ(cache.day_of(253402300800), std::nullopt) << "year 10000";
  EXPECT_EQ(cache.day_of(kMaxSupported + 1), std::nullopt);
  EXPECT_EQ(cache.day_of(kMinSupported - 1), std::nullopt);
  EXPECT_EQ(cache.day_of(kMaxSupported), (CivilDate{9999, 12, 30}));
  EXPECT_EQ(cache.day_of(0), (CivilDate{1970, 1, 1}));
  EXPECT_EQ(cache.day_of(-1), (CivilDate{1969, 12, 31}));
}

TEST(LocalDayCache, UnknownZoneMeansUtc) {
  LocalDayCache cache([] { return Zone(); });
  EXPECT_EQ(cache.day_of(1718229600 - 1), (CivilDate{2024, 6, 12}));  // 21:59:59 UTC
  EXPECT_EQ(cache.day_of(1718236800), (CivilDate{2024, 6, 13}));      // 00:00 UTC
}

TEST(InZone, SkippedMidnightStartsTheDayAtTheChange) {
  // Sao Paulo moved from 00:00 -03:00 to 01:00 -02:00 on 2018-11-04.
  const auto start = in_zone(CivilDate{2018, 11, 4}, zone("America/Sao_Paulo"));
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, 1541300400);  // 2018-11-04T03:00:00Z
  const auto ordinary = in_zone(CivilDate{2018, 11, 5}, zone("America/Sao_Paulo"));
  EXPECT_EQ(ordinary, 1541383200);  // 2018-11-05T02:00:00Z
  EXPECT_FALSE(in_zone(CivilDate{2023, 2, 30}, Zone()));
}

TEST(NextDay, RollsOverMonthAndYear) {
  EXPECT_EQ(next_day(CivilDate{2023, 12, 31}), (CivilDate{2024, 1, 1}));
  EXPECT_EQ(next_day(CivilDate{2024, 2, 28}), (CivilDate{2024, 2, 29}));
  EXPECT_EQ(next_day(CivilDate{2023, 2, 28}), (CivilDate{2023, 3, 1}));
}

TEST(LocalDate, FollowsTheTzVariable) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(local_date(1718229600), (CivilDate{2024, 6, 13}));  // 07:00 in Tokyo
  setenv("TZ", "America/Los_Angeles", 1);
  EXPECT_EQ(local_date(1718229600), (CivilDate{2024, 6, 12}));
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST(ClockFormat, HourOf12OrAmPmMeans12Hour) {
  EXPECT_EQ(clock_format_of("%H:%M:%S"), ClockFormat::Hour24);
  EXPECT_EQ(clock_format_of("%I:%M:%S %p"), ClockFormat::Hour12);
  EXPECT_EQ(clock_format_of("%r"), ClockFormat::Hour12);
  EXPECT_EQ(clock_format_of("%l:%M"), ClockFormat::Hour12);
  EXPECT_EQ(clock_format(), clock_format()) << "computed once";
}

}  // namespace
}  // namespace orvo::time
