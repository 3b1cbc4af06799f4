// log_presence_failure.cpp - the quiet-or-warn rule of background failures.
#include "ferrule/src/client/accessors/log_presence_failure.h"

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client::accessors {

void log_presence_failure_text(const Client& client, std::string_view context, const std::string& text,
                               bool connection_gone) {
  const auto log = ferrule::ferrobase::support::logger_for("ferrule::client::accessors");
  if (client.expected_disconnect() || !client.is_running() || connection_gone) {
    log->debug("Skipping {} during shutdown: {}", context, text);
    return;
  }
  log->warn("Failed {}: {}", context, text);
}

}  // namespace ferrule::client::accessors
