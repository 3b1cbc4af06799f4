// pair_success_fixture.h - a client with a device record on a real protocol
// store (whose device saves a test can make fail), an event log, a
// recording connection and the pairing state, for the linking handlers
// (test use).
#ifndef FERRULE_SRC_HANDLERS_IQ_TESTS_PAIR_SUCCESS_FIXTURE_H
#define FERRULE_SRC_HANDLERS_IQ_TESTS_PAIR_SUCCESS_FIXTURE_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/iq/iq_stanza_handler.h"
#include "ferrule/src/handlers/iq/tests/save_failing_store.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/pair/qr_rotation_slot.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::handlers::iq::test {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;

class PairingHandlerFixture : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    bus_->subscribe(events_, events_->interest()).detach();
    inner_ = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(inner_, nullptr);
    store_ = std::make_shared<SaveFailingStore>(inner_);
    auto opened = wait(ferrule::store::persistence_manager::PersistenceManager::open(store_, clock_shared_));
    ASSERT_TRUE(opened) << opened.error().message();
    persistence_ = *opened;
    client_ = Client::create({.runtime = runtime_,
                              .id_prefix_bytes = std::array<std::uint8_t, 2>{17, 3},
                              .events = bus_,
                              .persistence = persistence_,
                              .store = store_,
                              .disconnect_steps = {}});
    ASSERT_TRUE(install_iq_handler(*client_));
    ClientFixture::SetUp();
  }



  /// Hands `iq` to the client's router as a received stanza would be.
  void receive(Node iq) {
    auto node = std::make_shared<const Node>(std::move(iq));
    auto routing = client_->stanza_router().dispatch(client_, node);
    static_cast<void>(wait(std::move(routing)));
  }

  [[nodiscard]] std::shared_ptr<const ferrule::ferrobase::store::device::Device> device() const {
    return persistence_->device_snapshot();
  }
  [[nodiscard]] std::optional<ferrule::ferrobase::store::device::Device> stored() {
    auto loaded = wait(inner_->load_device_data());
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : std::nullopt;
  }

  testkit::support::TempDir dir_;
  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_shared_{std::shared_ptr<void>(), &clock_};
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> inner_;
  std::shared_ptr<SaveFailingStore> store_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
};

}  // namespace ferrule::handlers::iq::test

#endif  // FERRULE_SRC_HANDLERS_IQ_TESTS_PAIR_SUCCESS_FIXTURE_H
