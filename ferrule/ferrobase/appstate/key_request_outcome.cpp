#include "ferrule/ferrobase/appstate/key_request_outcome.h"

#include <spdlog/spdlog.h>

#include <string>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::appstate {

std::expected<void, support::GeneralError> key_request_outcome(std::size_t devices_asked, std::size_t failed,
                                                               std::string_view failures) {
  if (failed == devices_asked) {
    return std::unexpected(support::GeneralError::msg("app-state key request failed for all " +
                                                      std::to_string(devices_asked) +
                                                      " peer device(s): " + std::string(failures)));
  }
  if (failed > 0) {
    support::logger_for("ferrule::client::app_state")
        ->warn("[client/app_state] App-state key request failed for {}/{} peer device(s): {}", failed,
               devices_asked, failures);
  }
  return {};
}

}  // namespace ferrule::ferrobase::appstate
