// client_app_state_processor.cpp - the client's once-only app-state
// processor slot.
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/src/client/app_state/processor.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client {

std::shared_ptr<app_state::AppStateProcessor> Client::app_state_processor() {
  // The processor sees only the app-state part of the store.
  std::shared_ptr<ferrule::ferrobase::store_backend::AppSyncStateStore> app_state_store = store_;
  return app_state_processor_slot_.get_or_create(app_state_store, runtime_);
}

}  // namespace ferrule::client
