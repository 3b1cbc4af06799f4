#include "src/transport/log.h"
#include "ferrule/ferrobase/support/logger.h"

namespace orvo::transport::log {

std::shared_ptr<spdlog::logger> logger() { return ferrule::ferrobase::support::logger_for(kTarget); }

}  // namespace orvo::transport::log
