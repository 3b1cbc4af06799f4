// log.h - the logging facade every module of the application uses.
//
//   framework::log::info("orvo::transport", "connected to {}", address);
//
// The target is the module path of the code that logs. Records go to the
// logger that init_logging() installed; before that, warnings and errors are
// kept (a bounded number) until one is installed and everything else is
// dropped. Formatting happens only for records that pass the filter.
#ifndef FRAMEWORK_LOG_LOG_H
#define FRAMEWORK_LOG_LOG_H

#include <fmt/core.h>

#include <string_view>
#include <utility>

#include "framework/log/level.h"

namespace framework::log {

/// True when a record of `level` and `target` would be written (before a
/// logger is installed: would be kept for it). Cheap: one comparison against
/// the global maximum level, then the filter.
[[nodiscard]] bool enabled(Level level, std::string_view target) noexcept;

/// Writes one finished message. Thread-safe.
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace framework::log

#endif  // FRAMEWORK_LOG_LOG_H
