// pair_code_fixture.h - a client with a device record, an event log and a
// recording connection, for the pair-code flow under virtual time (test use).
#ifndef FERRULE_SRC_PAIR_CODE_TESTS_PAIR_CODE_FIXTURE_H
#define FERRULE_SRC_PAIR_CODE_TESTS_PAIR_CODE_FIXTURE_H

#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/pair/qr_rotation_slot.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::pair_code::test {

using ferrule::client::Client;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using ferrule::client::test::ClientFixture;
using LogCapture = ferrule::client::test::DebugLogCapture;

class PairCodeFixture : public ClientFixture {
 protected:
  void SetUp() override {
    bus_->subscribe(events_, events_->interest()).detach();
    auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        nullptr, ferrule::ferrobase::store::device::Device::create(random, clock_), clock_shared_);
    client_ = Client::create({.runtime = runtime_,
                              .id_prefix_bytes = std::array<std::uint8_t, 2>{17, 3},
                              .events = bus_,
                              .persistence = persistence_,
                              .disconnect_steps = {}});
    ClientFixture::SetUp();
  }

  /// Reads the slot's state under its lock.
  PairCodeState state() {
    auto out = std::make_shared<PairCodeState>();
    auto read = [](std::shared_ptr<PairCodeSlot> slot, std::shared_ptr<PairCodeState> target) -> Task<bool> {
      const auto hold = co_await slot->lock();
      *target = slot->state();
      co_return true;
    };
    auto done = start(read(slot_, out));
    drive_until([&] { return done->has_value(); });
    return *out;
  }

  void set_state(PairCodeState value) {
    auto write = [](std::shared_ptr<PairCodeSlot> slot, PairCodeState v) -> Task<bool> {
      const auto hold = co_await slot->lock();
      slot->state() = std::move(v);
      co_return true;
    };
    auto done = start(write(slot_, std::move(value)));
    drive_until([&] { return done->has_value(); });
  }

  [[nodiscard]] std::uint64_t now_ns() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now().time_since_epoch()).count());
  }

  [[nodiscard]] std::shared_ptr<const ferrule::ferrobase::store::device::Device> device() const {
    return persistence_->device_snapshot();
  }

  /// Written stanzas whose registration has `stage`.
  [[nodiscard]] std::vector<Node> written_stage(std::string_view stage) const {
    std::vector<Node> out;
    for (const auto& node : sink_->written) {
      const auto* children = node.children();
      if (children == nullptr || children->empty()) continue;
      const auto& reg = children->front();
      const auto* value = reg.attrs.find("stage");
      if (reg.tag.view() == "link_code_companion_reg" && value != nullptr && value->to_string() == stage) {
        out.push_back(node);
      }
    }
    return out;
  }

  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_shared_{std::shared_ptr<void>(), &clock_};
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<PairCodeSlot> slot_ = std::make_shared<PairCodeSlot>();
  std::shared_ptr<ferrule::pair::QrRotationSlot> qr_slot_ = std::make_shared<ferrule::pair::QrRotationSlot>();
};

}  // namespace ferrule::pair_code::test

#endif  // FERRULE_SRC_PAIR_CODE_TESTS_PAIR_CODE_FIXTURE_H
