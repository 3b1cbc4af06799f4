// pair_code_log.h - the logger of pairing by code, shared by its steps.
//
//   log()->info("primary hello sent");
#ifndef FERRULE_SRC_PAIR_CODE_PAIR_CODE_LOG_H
#define FERRULE_SRC_PAIR_CODE_PAIR_CODE_LOG_H

#include <memory>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::pair_code {

/// The "ferrule::pair_code" logger.
[[nodiscard]] inline std::shared_ptr<spdlog::logger> log() {
  return ferrule::ferrobase::support::logger_for("ferrule::pair_code");
}

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_PAIR_CODE_LOG_H
