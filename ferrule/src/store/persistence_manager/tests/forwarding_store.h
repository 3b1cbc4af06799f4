// forwarding_store.h - a StoreBackend that hands every operation to a real
// store, except the device-row save, which a test can count, hold open and
// make fail.
#ifndef FERRULE_SRC_STORE_PERSISTENCE_MANAGER_TESTS_FORWARDING_STORE_H
#define FERRULE_SRC_STORE_PERSISTENCE_MANAGER_TESTS_FORWARDING_STORE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"

namespace ferrule::store::persistence_manager::testing {

using namespace ferrule::ferrobase::store_backend;  // NOLINT: the interface's own vocabulary

using ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend;

class ForwardingStore final : public ForwardingStoreBackend {
 public:
  explicit ForwardingStore(std::shared_ptr<StoreBackend> inner) : ForwardingStoreBackend(std::move(inner)) {}

  /// How often save_device_data was called, and the last record given.
  std::atomic<int> saves = 0;
  std::optional<Device> last_saved;
  /// When set, saves fail with this text (Validation) instead of writing.
  std::optional<std::string> fail_with;
  /// When set, a save waits for this event before it writes.
  std::shared_ptr<ferrule::ferrobase::runtime::Event> gate;
  /// Fired when a save has been called (before it waits on the gate).
  std::shared_ptr<ferrule::ferrobase::runtime::Event> save_started;

  /// How often create_new_device was called.
  std::atomic<int> creates = 0;

  StoreTask<void> save_device_data(Device device) override;
  StoreTask<std::int32_t> create_new_device() override {
    ++creates;
    return inner_->create_new_device();
  }
};

}  // namespace ferrule::store::persistence_manager::testing

#endif  // FERRULE_SRC_STORE_PERSISTENCE_MANAGER_TESTS_FORWARDING_STORE_H
