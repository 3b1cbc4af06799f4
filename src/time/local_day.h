// local_day.h - calendar dates of timestamps in a time zone.
//
// The message list asks, row after row, on which local day a message was
// sent; LocalDayCache answers from the span of the last computed day, so
// consecutive messages of one day need no time-zone work at all.
#ifndef SRC_TIME_LOCAL_DAY_H
#define SRC_TIME_LOCAL_DAY_H

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace orvo::time {

/// A calendar date.
struct CivilDate {
  std::int16_t year = 1970;
  std::uint8_t month = 1;  ///< 1..12
  std::uint8_t day = 1;    ///< 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

/// The supported range of moments: years -9999 to 9999 in every zone.
inline constexpr std::int64_t kMinSupported = -377'705'023'201;
inline constexpr std::int64_t kMaxSupported = 253'402'207'200;

/// A time zone: the rules of a named zone, or plain UTC.
class Zone {
 public:
  /// UTC (offset 0 at every moment).
  Zone() = default;
  /// The zone of an IANA name ("Europe/Berlin"); none when unknown.
  [[nodiscard]] static std::optional<Zone> named(std::string_view name);
  /// The system's zone (TZ, then /etc/localtime); UTC when it cannot be
  /// determined.
  [[nodiscard]] static Zone system();
  /// The UTC offset in seconds in force at `unix_seconds`.
  [[nodiscard]] std::int64_t offset_at(std::int64_t unix_seconds) const;
  [[nodiscard]] const date::time_zone* rules() const { return rules_; }

 private:
  explicit Zone(const date::time_zone* rules) : rules_(rules) {}
  const date::time_zone* rules_ = nullptr;  ///< none: UTC
};

struct TimeError {
  std::string text;

  [[nodiscard]] std::string message() const { return text; }
};

/// The Unix time at which `day` begins in `zone` (local midnight, or the
/// first moment after a skipped midnight); an error outside the supported range.
[[nodiscard]] std::expected<std::int64_t, TimeError> in_zone(CivilDate day, const Zone& zone);

/// The calendar date of a moment in `zone`; none outside the supported range.
[[nodiscard]] std::optional<CivilDate> date_in_zone(std::int64_t unix_seconds, const Zone& zone);

/// The calendar date of a moment in the system's time zone; none when the
/// moment is outside the supported range.
[[nodiscard]] std::optional<CivilDate> local_date(std::int64_t unix_seconds);

/// The day after `day` (month and year roll over).
[[nodiscard]] CivilDate next_day(CivilDate day);

/// The local calendar day of timestamps, cached as the span of the last day.
class LocalDayCache {
 public:
  using ZoneLookup = std::function<Zone()>;
  /// `lookup` finds the zone on first use (default: the system's zone).
  explicit LocalDayCache(ZoneLookup lookup = &Zone::system);
  /// The local date of the moment; none outside the supported range.
  [[nodiscard]] std::optional<CivilDate> day_of(std::int64_t unix_seconds);
  /// How many answers needed time-zone work (for tests and tuning).
  [[nodiscard]] std::uint64_t computations() const { return computations_; }

 private:
  ZoneLookup lookup_;
  std::optional<Zone> zone_;
  bool span_valid_ = false;
  std::int64_t span_start_ = 0;
  std::int64_t span_end_ = 0;
  CivilDate span_date_;
  std::uint64_t computations_ = 0;
};

/// How the system shows the time of day.
enum class ClockFormat : std::uint8_t { Hour24, Hour12 };
/// The process-wide clock format, worked out once from the locale's time
/// format (an hour-of-12 or an AM/PM marker means 12-hour).
[[nodiscard]] ClockFormat clock_format();
/// The rule behind clock_format(), for a strftime-style time format.
[[nodiscard]] ClockFormat clock_format_of(std::string_view time_format);

}  // namespace orvo::time

#endif  // SRC_TIME_LOCAL_DAY_H
