// processor_slot.h - the once-only cell in which a client keeps its
// app-state processor. The first caller creates the processor (and logs
// that it does); every caller, concurrent first callers included, gets a
// reference to that same processor.
//
//   auto processor = slot.get_or_create(store, runtime);
#ifndef FERRULE_SRC_CLIENT_APP_STATE_PROCESSOR_SLOT_H
#define FERRULE_SRC_CLIENT_APP_STATE_PROCESSOR_SLOT_H

#include <memory>
#include <mutex>

namespace ferrule::ferrobase::store_backend {
class AppSyncStateStore;
}  // namespace ferrule::ferrobase::store_backend
namespace ferrule::ferrobase::runtime {
class AsyncRuntime;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::client::app_state {

class AppStateProcessor;

/// Log target of the processor's creation line.
inline constexpr const char* kAppStateLogTarget = "ferrule::client::app_state";

class AppStateProcessorSlot {
 public:
  AppStateProcessorSlot() = default;
  AppStateProcessorSlot(const AppStateProcessorSlot&) = delete;
  AppStateProcessorSlot& operator=(const AppStateProcessorSlot&) = delete;

  /// The processor of this slot; the first call builds it from `store` and
  /// `runtime` and logs "Initializing AppStateProcessor for the first time."
  /// at debug level. Later calls ignore their arguments.
  [[nodiscard]] std::shared_ptr<AppStateProcessor> get_or_create(
      const std::shared_ptr<ferrule::ferrobase::store_backend::AppSyncStateStore>& store,
      const std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime>& runtime);

  /// The processor when one was created, otherwise null.
  [[nodiscard]] std::shared_ptr<AppStateProcessor> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AppStateProcessor> processor_;
};

}  // namespace ferrule::client::app_state

#endif  // FERRULE_SRC_CLIENT_APP_STATE_PROCESSOR_SLOT_H
