#include "ferrule/transports/websocket/src/detail/log.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::transports::websocket::detail::log {

std::shared_ptr<spdlog::logger> logger() { return ferrule::ferrobase::support::logger_for(kTarget); }

}  // namespace ferrule::transports::websocket::detail::log
