// sync_outcome.h - how an app-state sync pass of one collection ended, as
// the line "Finished app state sync for <collection>" prints it.
#ifndef FERRULE_SRC_CLIENT_APP_STATE_SYNC_OUTCOME_H
#define FERRULE_SRC_CLIENT_APP_STATE_SYNC_OUTCOME_H

#include <cstdint>
#include <string_view>

namespace ferrule::client::app_state {

/// The pass reached the server's latest version, or left the rest for later.
enum class AppStateSyncOutcome : std::uint8_t { Completed, Deferred };

/// "Completed" or "Deferred".
[[nodiscard]] std::string_view debug_name(AppStateSyncOutcome outcome);

}  // namespace ferrule::client::app_state

#endif  // FERRULE_SRC_CLIENT_APP_STATE_SYNC_OUTCOME_H
