// log_target.h - the name the WebSocket transport logs under.
//
//   ferrule::ferrobase::support::logger_for(kLogTarget)->debug("...");
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_LOG_TARGET_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_LOG_TARGET_H

#include <string_view>

namespace ferrule::transports::websocket::detail {

/// Log target of the WebSocket transport.
inline constexpr std::string_view kLogTarget = "ferrule_websocket";

}  // namespace ferrule::transports::websocket::detail

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_LOG_TARGET_H
