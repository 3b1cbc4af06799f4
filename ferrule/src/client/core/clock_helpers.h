// clock_helpers.h - the two clock readings the protocol client shares: a
// date-time that defaults to now, and the time elapsed since an optional
// monotonic instant.
//
//   const auto sent_at = core::now_or(message.timestamp, clock);
//   if (const auto waited = core::elapsed_since(ping_sent, clock)) ...
#ifndef FERRULE_SRC_CLIENT_CORE_CLOCK_HELPERS_H
#define FERRULE_SRC_CLIENT_CORE_CLOCK_HELPERS_H

#include <chrono>
#include <cstdint>
#include <optional>

#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::client::core {

/// A UTC date-time: whole seconds since the Unix epoch (negative before it)
/// and the nanoseconds into that second (always 0..999,999,999).
struct UtcDateTime {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanoseconds = 0;

  /// Days since 1970-01-01 (floor), and the seconds into that day.
  [[nodiscard]] std::int64_t days_since_epoch() const noexcept;
  [[nodiscard]] std::int64_t seconds_of_day() const noexcept;
  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

/// The date-time of a Unix millisecond count; a negative count rounds down
/// (-1 ms is 1969-12-31 23:59:59.999).
[[nodiscard]] UtcDateTime utc_from_unix_millis(std::int64_t millis) noexcept;

/// `given` when present, else the clock's wall time taken to the whole
/// millisecond (rounded down).
[[nodiscard]] UtcDateTime now_or(const std::optional<UtcDateTime>& given,
                                 const ferrule::ferrobase::support::Clock& clock);

/// None for none; else the monotonic time since `since`, never below zero
/// (an instant after now gives zero).
[[nodiscard]] std::optional<std::chrono::nanoseconds> elapsed_since(
    const std::optional<ferrule::ferrobase::support::Clock::TimePoint>& since,
    const ferrule::ferrobase::support::Clock& clock);

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_CLOCK_HELPERS_H
