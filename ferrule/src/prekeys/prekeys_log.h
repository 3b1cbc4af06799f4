// prekeys_log.h - the logger of the pre-key code (target ferrule::prekeys).
#ifndef FERRULE_SRC_PREKEYS_PREKEYS_LOG_H
#define FERRULE_SRC_PREKEYS_PREKEYS_LOG_H

#include <memory>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::prekeys::detail {

[[nodiscard]] inline std::shared_ptr<spdlog::logger> prekeys_log() {
  return ferrule::ferrobase::support::logger_for("ferrule::prekeys");
}

}  // namespace ferrule::prekeys::detail

#endif  // FERRULE_SRC_PREKEYS_PREKEYS_LOG_H
