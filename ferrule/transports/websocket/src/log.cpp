#include "ferrule/transports/websocket/src/detail/log.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule_websocket::detail::log {

std::shared_ptr<spdlog::logger> logger() { return ferrule_support::logger_for(kTarget); }

}  // namespace ferrule_websocket::detail::log
