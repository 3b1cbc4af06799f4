#include "ferrule/ferrobase/src/history_sync/detail/scan_log.h"

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::history_sync::detail {

void warn_unknown_wire_type(std::uint32_t wire_type) {
  support::logger_for(kLogTarget)->warn("Unknown wire type {} in history sync, cannot skip", wire_type);
}

}  // namespace ferrule::ferrobase::history_sync::detail
