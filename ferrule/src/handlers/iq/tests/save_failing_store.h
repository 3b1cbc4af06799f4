// save_failing_store.h - a protocol store whose device saves a test can
// make fail (test use).
#ifndef FERRULE_SRC_HANDLERS_IQ_TESTS_SAVE_FAILING_STORE_H
#define FERRULE_SRC_HANDLERS_IQ_TESTS_SAVE_FAILING_STORE_H

#include <atomic>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"

namespace ferrule::handlers::iq::test {

/// Forwards everything to a real store; device saves fail while told to.
class SaveFailingStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  using ForwardingStoreBackend::ForwardingStoreBackend;
  ferrule::ferrobase::store_backend::StoreTask<void> save_device_data(
      ferrule::ferrobase::store_backend::Device device) override {
    return save(inner_, std::move(device), fail);
  }
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);

 private:
  static ferrule::ferrobase::store_backend::StoreTask<void> save(
      std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> inner,
      ferrule::ferrobase::store_backend::Device device, std::shared_ptr<std::atomic<bool>> fail) {
    if (fail->load()) {
      co_return std::unexpected(ferrule::ferrobase::store_backend::StoreError::validation("disk full"));
    }
    auto saving = inner->save_device_data(std::move(device));
    co_return co_await std::move(saving);
  }
};

}  // namespace ferrule::handlers::iq::test

#endif  // FERRULE_SRC_HANDLERS_IQ_TESTS_SAVE_FAILING_STORE_H
