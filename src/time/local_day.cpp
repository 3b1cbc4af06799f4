#include "src/time/local_day.h"

#include <date/date.h>
#include <date/tz.h>
#include <langinfo.h>
#include <locale.h>

#include <chrono>
#include <cstdlib>
#include <exception>

namespace orvo::time {

namespace {

using Seconds = std::chrono::seconds;

date::year_month_day ymd_of(CivilDate day) {
  return date::year{day.year} / date::month{day.month} / date::day{day.day};
}

CivilDate civil_of(date::year_month_day ymd) {
  return CivilDate{static_cast<std::int16_t>(static_cast<int>(ymd.year())),
                   static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
                   static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()))};
}

bool supported(std::int64_t unix_seconds) {
  return unix_seconds >= kMinSupported && unix_seconds <= kMaxSupported;
}

}  // namespace

std::optional<Zone> Zone::named(std::string_view name) {
  try {
    return Zone(date::locate_zone(name));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Zone Zone::system() {
  // TZ names the zone when set (as the C library reads it); else the
  // system's configured zone.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    if (auto zone = named(name)) return *zone;
  }
  try {
    return Zone(date::current_zone());
  } catch (const std::exception&) {
    return Zone();
  }
}

std::int64_t Zone::offset_at(std::int64_t unix_seconds) const {
  if (rules_ == nullptr) return 0;
  const auto info = rules_->get_info(date::sys_seconds{Seconds{unix_seconds}});
  return info.offset.count();
}

std::expected<std::int64_t, TimeError> in_zone(CivilDate day, const Zone& zone) {
  const auto ymd = ymd_of(day);
  if (!ymd.ok()) return std::unexpected(TimeError{"not a calendar date"});
  const date::local_seconds local{date::local_days{ymd}.time_since_epoch()};
  std::int64_t start = local.time_since_epoch().count();
  if (const date::time_zone* rules = zone.rules()) {
    const auto info = rules->get_info(local);
    switch (info.result) {
      case date::local_info::unique:
      case date::local_info::ambiguous:  // the earlier of the two moments
        start -= info.first.offset.count();
        break;
      case date::local_info::nonexistent:  // midnight was skipped: the day starts at the change
        start = info.first.end.time_since_epoch().count();
        break;
    }
  }
  if (!supported(start)) return std::unexpected(TimeError{"the date is outside the supported range"});
  return start;
}

std::optional<CivilDate> date_in_zone(std::int64_t unix_seconds, const Zone& zone) {
  if (!supported(unix_seconds)) return std::nullopt;
  const std::int64_t local = unix_seconds + zone.offset_at(unix_seconds);
  const auto days = date::floor<date::days>(date::sys_seconds{Seconds{local}});
  return civil_of(date::year_month_day{days});
}

std::optional<CivilDate> local_date(std::int64_t unix_seconds) {
  return date_in_zone(unix_seconds, Zone::system());
}

CivilDate next_day(CivilDate day) {
  return civil_of(date::year_month_day{date::sys_days{ymd_of(day)} + date::days{1}});
}

LocalDayCache::LocalDayCache(ZoneLookup lookup) : lookup_(std::move(lookup)) {}

std::optional<CivilDate> LocalDayCache::day_of(std::int64_t unix_seconds) {
  if (span_valid_ && span_start_ <= unix_seconds && unix_seconds < span_end_) return span_date_;
  if (!zone_) zone_ = lookup_ ? lookup_() : Zone();
  if (!supported(unix_seconds)) return std::nullopt;
  ++computations_;
  const auto day = date_in_zone(unix_seconds, *zone_);
  if (!day) return std::nullopt;
  const auto start = in_zone(*day, *zone_);
  const auto end = in_zone(next_day(*day), *zone_);
  if (start && end) {
    span_valid_ = true;
    span_start_ = *start;
    span_end_ = *end;
    span_date_ = *day;
  } else {
    span_valid_ = false;
  }
  return day;
}

ClockFormat clock_format_of(std::string_view time_format) {
  for (const std::string_view marker : {"%I", "%l", "%p", "%P", "%r"}) {
    if (time_format.find(marker) != std::string_view::npos) return ClockFormat::Hour12;
  }
  return ClockFormat::Hour24;
}

ClockFormat clock_format() {
  static const ClockFormat format = [] {
    // The user's locale, without changing the process's own.
    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return ClockFormat::Hour24;
    const char* t_fmt = nl_langinfo_l(T_FMT, locale);
    const ClockFormat result = clock_format_of(t_fmt != nullptr ? t_fmt : "");
    freelocale(locale);
    return result;
  }();
  return format;
}

}  // namespace orvo::time
