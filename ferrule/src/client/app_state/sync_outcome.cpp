#include "ferrule/src/client/app_state/sync_outcome.h"

namespace ferrule::client::app_state {

std::string_view debug_name(AppStateSyncOutcome outcome) {
  return outcome == AppStateSyncOutcome::Deferred ? "Deferred" : "Completed";
}

}  // namespace ferrule::client::app_state
