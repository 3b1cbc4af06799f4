// log.h - log lines of the WebSocket transport, under its module path.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_LOG_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_LOG_H

#include <memory>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace ferrule::transports::websocket::detail::log {

/// Log target of the WebSocket transport.
inline constexpr std::string_view kTarget = "ferrule_websocket";

/// The transport's logger: the one registered under kTarget, else a copy of
/// the default logger registered under that name.
std::shared_ptr<spdlog::logger> logger();

template <class... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
  logger()->debug(format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  logger()->warn(format, std::forward<Args>(args)...);
}

}  // namespace ferrule::transports::websocket::detail::log

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_LOG_H
