// lifecycle_log.h - the logger of the client's lifecycle, shared by
// connecting, running, the session controls and the teardown.
//
//   lifecycle_log()->info("connected");
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_LOG_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_LOG_H

#include <memory>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::client {

/// The "ferrule::client::lifecycle" logger.
[[nodiscard]] inline std::shared_ptr<spdlog::logger> lifecycle_log() {
  return ferrobase::support::logger_for("ferrule::client::lifecycle");
}

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_LOG_H
