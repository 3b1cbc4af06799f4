// utc_time.cpp - millisecond time stamps as UTC date-times.
#include "ferrule/ferrobase/src/time/utc_time.h"

#include <limits>

namespace ferrule::ferrobase::time {

namespace {

constexpr std::int64_t kMillisPerSecond = 1000;
constexpr std::int64_t kSecondsPerDay = 86'400;

/// Floor division and its non-negative remainder.
constexpr std::pair<std::int64_t, std::int64_t> ut_floor_div(std::int64_t value, std::int64_t divisor) noexcept {
  std::int64_t quotient = value / divisor;
  std::int64_t remainder = value % divisor;
  if (remainder < 0) {
    remainder += divisor;
    --quotient;
  }
  return {quotient, remainder};
}

/// The date of a day counted from the Unix epoch.
std::chrono::year_month_day ut_date_of(std::int64_t unix_days) noexcept {
  return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(unix_days)));
}

}  // namespace

std::chrono::year_month_day UtcDateTime::date() const noexcept {
  return ut_date_of(static_cast<std::int64_t>(days_from_ce) - kUnixEpochDayFromCe);
}

std::int64_t UtcDateTime::unix_millis() const noexcept {
  const std::int64_t days = static_cast<std::int64_t>(days_from_ce) - kUnixEpochDayFromCe;
  return (days * kSecondsPerDay + seconds_of_day) * kMillisPerSecond + nanoseconds / 1'000'000;
}

std::int64_t now_millis(const support::Clock& clock) noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
}

std::int64_t now_secs(const support::Clock& clock) noexcept { return now_millis(clock) / kMillisPerSecond; }

std::optional<UtcDateTime> checked_datetime_from_millis(std::int64_t millis) noexcept {
  const auto [seconds, millis_rest] = ut_floor_div(millis, kMillisPerSecond);
  const auto [days, seconds_of_day] = ut_floor_div(seconds, kSecondsPerDay);
  // The day count is at most |INT64_MIN| / 86'400'000, far from overflowing
  // when the epoch offset is added.
  const std::int64_t from_ce = days + kUnixEpochDayFromCe;
  if (from_ce < std::numeric_limits<std::int32_t>::min() || from_ce > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  // Years -32767 .. 32767 lie well within 13 million days of the epoch;
  // nothing further out is handed to the calendar conversion.
  if (days < -13'000'000 || days > 13'000'000) return std::nullopt;
  const auto date = ut_date_of(days);
  if (!date.ok() || static_cast<int>(date.year()) < -32'767 || static_cast<int>(date.year()) > 32'767) {
    return std::nullopt;
  }
  return UtcDateTime{static_cast<std::int32_t>(from_ce), static_cast<std::uint32_t>(seconds_of_day),
                     static_cast<std::uint32_t>(millis_rest * 1'000'000)};
}

UtcDateTime now_utc(const support::Clock& clock) noexcept {
  if (auto now = checked_datetime_from_millis(now_millis(clock))) return *now;
  return UtcDateTime{};
}

UtcDateTime datetime_from_millis(std::int64_t millis, const support::Clock& clock) noexcept {
  if (auto checked = checked_datetime_from_millis(millis)) return *checked;
  return now_utc(clock);
}

}  // namespace ferrule::ferrobase::time
