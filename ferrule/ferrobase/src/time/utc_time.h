// utc_time.h - the protocol library's wall time as seconds or as a UTC
// date-time, read from the client's clock (the one time source of a client,
// virtual in tests).
//
//   const auto seconds = time::now_secs(*client->clock());
//   const auto when = time::datetime_from_millis(stored_millis, *client->clock());
//   when.date();   // 1969-12-31 for -1 ms
#ifndef FERRULE_FERROBASE_SRC_TIME_UTC_TIME_H
#define FERRULE_FERROBASE_SRC_TIME_UTC_TIME_H

#include <chrono>
#include <cstdint>
#include <optional>

#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::time {

/// Days from 0001-01-01 (day 1) to 1970-01-01.
inline constexpr std::int64_t kUnixEpochDayFromCe = 719'163;

/// A UTC date-time: a calendar day counted from the common era (0001-01-01
/// is day 1), the second of that day and the nanosecond of that second.
struct UtcDateTime {
  std::int32_t days_from_ce = static_cast<std::int32_t>(kUnixEpochDayFromCe);
  std::uint32_t seconds_of_day = 0;   ///< 0 .. 86'399
  std::uint32_t nanoseconds = 0;      ///< 0 .. 999'999'999

  /// The calendar date.
  [[nodiscard]] std::chrono::year_month_day date() const noexcept;
  /// Milliseconds after the Unix epoch (negative before it).
  [[nodiscard]] std::int64_t unix_millis() const noexcept;

  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

/// The clock's wall time in milliseconds after the Unix epoch.
[[nodiscard]] std::int64_t now_millis(const support::Clock& clock) noexcept;
/// now_millis / 1000, truncated toward zero (callers that need a
/// non-negative value clamp it themselves).
[[nodiscard]] std::int64_t now_secs(const support::Clock& clock) noexcept;

/// `millis` as a date-time: floor division into seconds and milliseconds,
/// then into days and seconds of the day. None when the day number does
/// not fit a signed 32-bit count or names a year outside -32767 .. 32767.
[[nodiscard]] std::optional<UtcDateTime> checked_datetime_from_millis(std::int64_t millis) noexcept;
/// The clock's wall time as a date-time (a real or virtual clock always
/// lies in range).
[[nodiscard]] UtcDateTime now_utc(const support::Clock& clock) noexcept;
/// `millis` as a date-time, or the clock's current time when it is out of
/// range. Never fails.
[[nodiscard]] UtcDateTime datetime_from_millis(std::int64_t millis, const support::Clock& clock) noexcept;

}  // namespace ferrule::ferrobase::time

#endif  // FERRULE_FERROBASE_SRC_TIME_UTC_TIME_H
