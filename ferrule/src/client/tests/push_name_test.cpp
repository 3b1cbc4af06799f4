// Changing the own push name: nothing happens for the same name; a new one
// is stored in the device record, published, and followed by a presence
// sent in the background, whose outcome is logged.
#include "ferrule/src/client/accessors/set_push_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/events/client_event_handler.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/support/run_task.h"

namespace ferrule::client::test {
namespace {

using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

/// Every event the bus delivers, in order.
struct PushNameRecorder final : ferrule::events::ClientEventHandler {
  void handle_event(ferrule::events::SharedClientEvent event) override { events.push_back(*event); }
  ferrule::events::InterestMask interest() const override { return ferrule::events::InterestMask::all(); }
  std::vector<ferrule::events::ClientEvent> events;
};

class PushNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ferrule::ferrobase::libsignal::core::OsRandom random;
    auto device = ferrule::ferrobase::store::device::Device::create(random, *clock_);
    device.push_name = "Old";
    manager_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(nullptr, std::move(device),
                                                                                        clock_);
    bus_->subscribe(recorder_, ferrule::events::InterestMask::all()).detach();
    client_ = Client::create({.runtime = runtime_, .events = bus_, .persistence = manager_});
  }
  void TearDown() override {
    io_.restart();
    io_.poll();
    pool_.join();
  }

  /// A presence sender that counts its calls and answers `outcome`.
  accessors::PresenceSender presence(std::expected<bool, GeneralError> outcome) {
    return [this, outcome](std::shared_ptr<Client>) -> Task<std::expected<bool, GeneralError>> {
      ++presences_;
      names_at_presence_.push_back(recorder_->events.size());
      co_return outcome;
    };
  }

  void set(std::string name, accessors::PresenceSender sender) {
    run_task(io_, accessors::set_push_name(client_, std::move(name), std::move(sender)));
    io_.restart();
    io_.poll();  // the presence task
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::support::ManualClock> clock_ =
      std::make_shared<ferrule::ferrobase::support::ManualClock>();
  std::shared_ptr<AsyncRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), *clock_, pool_.get_executor());
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> manager_;
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<PushNameRecorder> recorder_ = std::make_shared<PushNameRecorder>();
  std::shared_ptr<Client> client_;
  int presences_ = 0;
  std::vector<std::size_t> names_at_presence_;
};

TEST_F(PushNameTest, TheSameNameStoresPublishesAndSendsNothing) {
  DebugLogCapture log("ferrule::client::accessors");
  set("Old", presence(true));
  EXPECT_FALSE(manager_->is_dirty());
  EXPECT_TRUE(recorder_->events.empty());
  EXPECT_EQ(presences_, 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PushNameTest, ANewNameIsStoredAndPublishedBeforeThePresenceGoesOut) {
  DebugLogCapture log("ferrule::client::accessors");
  set("New", presence(true));
  EXPECT_EQ(manager_->device_snapshot()->push_name, "New");
  EXPECT_TRUE(manager_->is_dirty()) << "the saver writes it later";
  ASSERT_EQ(recorder_->events.size(), 1U);
  const auto* published = std::get_if<ferrule::events::SelfPushNameUpdated>(&recorder_->events.front());
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(published->name, "New");
  EXPECT_EQ(presences_, 1);
  EXPECT_THAT(names_at_presence_, ElementsAre(1U)) << "the event was out before the presence";
  EXPECT_THAT(log.lines(), ElementsAre("debug Updating push name", "debug Sent presence after push name update."));
}

TEST_F(PushNameTest, APresenceThePolicySuppressesIsNotLoggedAndAFailureIsAWarning) {
  {
    DebugLogCapture log("ferrule::client::accessors");
    set("Quiet", presence(false));
    EXPECT_EQ(presences_, 1);
    EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("presence"))));
  }
  DebugLogCapture log("ferrule::client::accessors");
  set("Loud", presence(std::unexpected(GeneralError::msg("not connected"))));
  EXPECT_EQ(manager_->device_snapshot()->push_name, "Loud") << "the name change stands";
  EXPECT_THAT(log.lines(), Contains("warning Failed to send presence after push name update: not connected"));
}

}  // namespace
}  // namespace ferrule::client::test
