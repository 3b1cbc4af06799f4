#include "ferrule/src/client/core/clock_helpers.h"

namespace ferrule::client::core {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

/// Floor division for a positive divisor.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

std::int64_t UtcDateTime::days_since_epoch() const noexcept { return floor_div(unix_seconds, kSecondsPerDay); }

std::int64_t UtcDateTime::seconds_of_day() const noexcept {
  return unix_seconds - days_since_epoch() * kSecondsPerDay;
}

UtcDateTime utc_from_unix_millis(std::int64_t millis) noexcept {
  const std::int64_t seconds = floor_div(millis, 1000);
  const auto rest_ms = static_cast<std::uint32_t>(millis - seconds * 1000);
  return UtcDateTime{seconds, rest_ms * 1'000'000u};
}

UtcDateTime now_or(const std::optional<UtcDateTime>& given, const ferrule::ferrobase::support::Clock& clock) {
  if (given) return *given;
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(clock.system_now().time_since_epoch());
  return utc_from_unix_millis(millis.count());
}

std::optional<std::chrono::nanoseconds> elapsed_since(
    const std::optional<ferrule::ferrobase::support::Clock::TimePoint>& since,
    const ferrule::ferrobase::support::Clock& clock) {
  if (!since) return std::nullopt;
  const auto now = clock.now();
  if (now <= *since) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - *since);
}

}  // namespace ferrule::client::core
