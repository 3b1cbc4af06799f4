// level.h - severities of log records, most severe first.
#ifndef FRAMEWORK_LOG_LEVEL_H
#define FRAMEWORK_LOG_LEVEL_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace framework::log {

/// A record's severity. A filter level lets through every record whose level is
/// at most as verbose as it; `Off` lets nothing through.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

/// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" (and "OFF").
[[nodiscard]] std::string_view level_label(Level level) noexcept;

/// Reads "error", "warn", "info", "debug", "trace" or "off", ignoring ASCII case.
[[nodiscard]] std::optional<Level> parse_level(std::string_view text) noexcept;

}  // namespace framework::log

#endif  // FRAMEWORK_LOG_LEVEL_H
