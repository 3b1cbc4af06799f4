// processor.h - the client's app-state processor: the run context of app-state
// sync. It holds shared handles to the store's app-state part and to the
// runtime whose blocking pool runs the verification jobs, and owns the cache
// of expanded sync keys by key id.
//
//   auto processor = std::make_shared<AppStateProcessor>(store, runtime);
//   auto cached = co_await processor->cached_keys(key_id);
//   if (!cached) co_await processor->remember_keys(key_id, std::make_shared<const ExpandedAppStateKeys>(...));
//
// The cache holds secrets: nothing here logs keys or key ids.
#ifndef FERRULE_SRC_CLIENT_APP_STATE_PROCESSOR_H
#define FERRULE_SRC_CLIENT_APP_STATE_PROCESSOR_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "ferrule/ferrobase/appstate/keys.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::ferrobase::store_backend {
class AppSyncStateStore;
}  // namespace ferrule::ferrobase::store_backend
namespace ferrule::ferrobase::runtime {
class AsyncRuntime;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::client::app_state {

using ferrule::ferrobase::appstate::ExpandedAppStateKeys;

/// Shared, read-only expanded keys of one sync key.
using SharedAppStateKeys = std::shared_ptr<const ExpandedAppStateKeys>;

/// Created once per client, on first use, and shared by reference count.
class AppStateProcessor {
 public:
  /// Either handle may be null (a client built without a store); the key
  /// cache starts empty.
  AppStateProcessor(std::shared_ptr<ferrule::ferrobase::store_backend::AppSyncStateStore> store,
                    std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime);
  ~AppStateProcessor();
  AppStateProcessor(const AppStateProcessor&) = delete;
  AppStateProcessor& operator=(const AppStateProcessor&) = delete;

  [[nodiscard]] const std::shared_ptr<ferrule::ferrobase::store_backend::AppSyncStateStore>& store()
      const noexcept {
    return store_;
  }
  [[nodiscard]] const std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime>& runtime() const noexcept {
    return runtime_;
  }

  /// The cached keys of `key_id` (exact bytes), or null.
  [[nodiscard]] ferrule::ferrobase::support::Task<SharedAppStateKeys> cached_keys(std::vector<std::uint8_t> key_id);
  /// Caches `keys` under a copy of `key_id`; an entry already there (put by
  /// a concurrent lookup) is replaced. Entries are never removed.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> remember_keys(std::vector<std::uint8_t> key_id,
                                                                      SharedAppStateKeys keys);
  /// Entries in the cache.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::size_t> cached_key_count();

 private:
  std::shared_ptr<ferrule::ferrobase::store_backend::AppSyncStateStore> store_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime_;
  ferrule::ferrobase::support::AsyncMutex key_cache_lock_;
  // Ordered by key id bytes: lookups cost the same whatever ids a peer's
  // patches name, with no hash seed to guess.
  std::map<std::vector<std::uint8_t>, SharedAppStateKeys, std::less<>> key_cache_;
};

}  // namespace ferrule::client::app_state

#endif  // FERRULE_SRC_CLIENT_APP_STATE_PROCESSOR_H
