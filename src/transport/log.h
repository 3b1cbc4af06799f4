// log.h - log lines of the application's transports (target orvo::transport).
#ifndef SRC_TRANSPORT_LOG_H
#define SRC_TRANSPORT_LOG_H

#include <memory>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace orvo::transport::log {

/// Log target of the application's transports.
inline constexpr std::string_view kTarget = "orvo::transport";

/// The logger registered under kTarget, else a registered copy of the
/// default logger.
std::shared_ptr<spdlog::logger> logger();

template <class... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
  logger()->debug(format, std::forward<Args>(args)...);
}
template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
  logger()->info(format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  logger()->warn(format, std::forward<Args>(args)...);
}

}  // namespace orvo::transport::log

#endif  // SRC_TRANSPORT_LOG_H
