#include "ferrule/src/client/app_state/processor_slot.h"

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/app_state/processor.h"

namespace ferrule::client::app_state {

std::shared_ptr<AppStateProcessor> AppStateProcessorSlot::get_or_create(
    const std::shared_ptr<ferrule::ferrobase::store_backend::AppSyncStateStore>& store,
    const std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime>& runtime) {
  // Building the processor only copies two handles, so holding the lock
  // across it keeps concurrent first callers from building two.
  const std::lock_guard lock(mutex_);
  if (!processor_) {
    ferrule::ferrobase::support::logger_for(kAppStateLogTarget)
        ->debug("Initializing AppStateProcessor for the first time.");
    processor_ = std::make_shared<AppStateProcessor>(store, runtime);
  }
  return processor_;
}

std::shared_ptr<AppStateProcessor> AppStateProcessorSlot::get() const {
  const std::lock_guard lock(mutex_);
  return processor_;
}

}  // namespace ferrule::client::app_state
