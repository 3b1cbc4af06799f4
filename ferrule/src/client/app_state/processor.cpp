#include "ferrule/src/client/app_state/processor.h"

#include <utility>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"

namespace ferrule::client::app_state {

AppStateProcessor::AppStateProcessor(std::shared_ptr<ferrule::ferrobase::store_backend::AppSyncStateStore> store,
                                     std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime)
    : store_(std::move(store)), runtime_(std::move(runtime)) {}

AppStateProcessor::~AppStateProcessor() = default;

ferrule::ferrobase::support::Task<SharedAppStateKeys> AppStateProcessor::cached_keys(
    std::vector<std::uint8_t> key_id) {
  auto hold = co_await key_cache_lock_.lock();
  const auto found = key_cache_.find(key_id);
  if (found == key_cache_.end()) co_return nullptr;
  co_return found->second;
}

ferrule::ferrobase::support::Task<void> AppStateProcessor::remember_keys(std::vector<std::uint8_t> key_id,
                                                                         SharedAppStateKeys keys) {
  auto hold = co_await key_cache_lock_.lock();
  key_cache_.insert_or_assign(std::move(key_id), std::move(keys));
}

ferrule::ferrobase::support::Task<std::size_t> AppStateProcessor::cached_key_count() {
  auto hold = co_await key_cache_lock_.lock();
  co_return key_cache_.size();
}

}  // namespace ferrule::client::app_state
