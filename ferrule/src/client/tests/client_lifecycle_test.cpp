// The client's own disconnect (its order and its bounded waits), the forced
// reconnect, and closing a transport within its limit.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::test {
namespace {

using namespace std::chrono_literals;
using LogCapture = ferrule::client::test::DebugLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;

/// A client whose disconnect steps write their names into `steps`.
class ClientLifecycleTest : public ClientFixture {
 protected:
  void SetUp() override {
    client_ = Client::create({.runtime = runtime_, .disconnect_steps = recording_steps()});
    ClientFixture::SetUp();
  }

  DisconnectSteps recording_steps() {
    DisconnectSteps recorded;
    recorded.commit_on_teardown = [this](Duration limit) -> Task<void> {
      steps.push_back("commit " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s");
      co_return;
    };
    recorded.reset_connection_maps = [this]() -> Task<void> {
      steps.push_back(client_->connection_stop_signal()->is_cancelled() ? "reset maps (tasks cancelled)"
                                                                  : "reset maps");
      co_return;
    };
    recorded.flush_message_secrets = [this]() -> Task<void> {
      steps.push_back(client_->is_connected() ? "secrets (connected)" : "secrets");
      co_return;
    };
    return recorded;
  }

  /// A closer that records its call and finishes at once.
  TransportCloser recording_closer() {
    return [this]() -> Task<void> {
      steps.push_back("close transport");
      co_return;
    };
  }

  std::vector<std::string> steps;
};

TEST_F(ClientLifecycleTest, GracefulDisconnectRunsItsStepsInOrder) {
  client_->attach_connection(sink_, recording_closer());
  auto pending = start(client_->send_info_query(ping()));
  settle();
  ASSERT_EQ(registered(), 1u);

  LogCapture log("ferrule::client::lifecycle");
  auto done = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->disconnect_gracefully();
    co_return true;
  }(client_));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_THAT(steps, ElementsAre("commit 5s", "reset maps (tasks cancelled)", "close transport", "secrets"));
  EXPECT_FALSE(client_->is_running());
  EXPECT_TRUE(client_->expected_disconnect());
  EXPECT_TRUE(client_->shutdown_signal().is_fired()) << "the run loop must not reconnect";
  EXPECT_TRUE(client_->shutdown_signal().is_fired());
  EXPECT_TRUE(client_->flush_scope()->is_closed());
  EXPECT_FALSE(client_->is_connected());
  EXPECT_EQ(registered(), 0u);
  ASSERT_TRUE(pending->has_value());
  EXPECT_FALSE(pending->value()) << "the waiting request ended with the connection";
  EXPECT_THAT(log.lines(), Contains("info Disconnecting client intentionally."));
}

TEST_F(ClientLifecycleTest, GracefulDisconnectWaitsForInFlightBackgroundSendsAtMostFiveSeconds) {
  client_->attach_connection(sink_, recording_closer());
  auto share = client_->flush_scope()->track();
  ASSERT_TRUE(share);
  auto done = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->disconnect_gracefully();
    co_return true;
  }(client_));
  settle();
  EXPECT_THAT(steps, ElementsAre("commit 5s")) << "the teardown waits for the send in flight";
  EXPECT_FALSE(client_->flush_scope()->track()) << "no new background send may start";
  share->release();
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_THAT(steps, ElementsAre("commit 5s", "reset maps (tasks cancelled)", "close transport", "secrets"));

  // A send that never ends holds the teardown for 5 s only.
  steps.clear();
  client_->attach_connection(sink_, recording_closer());
  auto stuck = client_->flush_scope()->track();
  ASSERT_TRUE(stuck);
  auto again = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->disconnect_gracefully();
    co_return true;
  }(client_));
  settle();
  advance(5s - 1ms);
  EXPECT_FALSE(again->has_value());
  advance(1ms);
  ASSERT_TRUE(again->has_value());
  EXPECT_THAT(steps, ElementsAre("commit 5s", "reset maps (tasks cancelled)", "close transport", "secrets"));
}

TEST_F(ClientLifecycleTest, TransportCloseThatHangsIsAbandonedAfterItsLimit) {
  client_->attach_connection(sink_, [this]() -> Task<void> {
    steps.push_back("close started");
    const auto outcome = co_await clock_.wait_for(std::chrono::hours(1));
    if (outcome == ferrule::ferrobase::support::WaitOutcome::Reached) steps.push_back("close finished");
  });
  LogCapture log("ferrule::client::lifecycle");
  auto done = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->disconnect_gracefully();
    co_return true;
  }(client_));
  settle();
  EXPECT_FALSE(done->has_value());
  advance(Client::kTransportCloseLimit);
  ASSERT_TRUE(done->has_value());
  EXPECT_THAT(steps, ElementsAre("commit 5s", "reset maps (tasks cancelled)", "close started", "secrets"));
  EXPECT_THAT(log.lines(), Contains("warning Transport close did not finish in 2s; abandoning the socket"));
}

TEST_F(ClientLifecycleTest, ReconnectNowDropsTheConnectionButKeepsTheClientRunning) {
  client_->attach_connection(sink_, recording_closer());
  auto pending = start(client_->send_info_query(ping()));
  settle();
  LogCapture log("ferrule::client::lifecycle");
  auto done = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->reconnect_now();
    co_return true;
  }(client_));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_THAT(steps, ElementsAre("commit 2s", "close transport"));
  EXPECT_TRUE(client_->flush_scope()->is_closed()) << "the next connection reopens it";
  EXPECT_TRUE(client_->expected_disconnect());
  EXPECT_TRUE(client_->is_running()) << "the run loop connects again";
  EXPECT_FALSE(client_->shutdown_signal().is_fired());
  EXPECT_FALSE(client_->is_connected());
  EXPECT_TRUE(client_->connection_stop_signal()->is_cancelled()) << "the connection's tasks end";
  ASSERT_TRUE(pending->has_value());
  EXPECT_FALSE(pending->value());
  EXPECT_THAT(log.lines(), Contains("info Reconnecting immediately (expected disconnect)."));
}

TEST_F(ClientLifecycleTest, PlainDisconnectClosesTheTransportInTheBackground) {
  client_->attach_connection(sink_, recording_closer());
  client_->disconnect();
  EXPECT_FALSE(client_->is_running());
  EXPECT_TRUE(client_->expected_disconnect());
  EXPECT_TRUE(client_->shutdown_signal().is_fired());
  EXPECT_TRUE(client_->shutdown_signal().is_fired());
  settle();
  EXPECT_THAT(steps, ElementsAre("close transport"));
}

/// A store whose device saves fail (nothing else is called).
class FailingDeviceStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  FailingDeviceStore() : ForwardingStoreBackend(nullptr) {}
  ferrule::ferrobase::store_backend::StoreTask<void> save_device_data(
      ferrule::ferrobase::store::device::Device) override {
    ++saves;
    co_return std::unexpected(ferrule::ferrobase::store_backend::StoreError::validation("disk full"));
  }
  int saves = 0;
};

TEST_F(ClientLifecycleTest, FailedDeviceFlushIsLoggedAndTheTeardownGoesOn) {
  auto store = std::make_shared<FailingDeviceStore>();
  auto manager = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
      store, ferrule::ferrobase::store::device::Device{}, client_->clock(), /*dirty=*/true);
  client_ = Client::create({.runtime = runtime_, .persistence = manager, .disconnect_steps = recording_steps()});
  client_->begin_run();
  client_->attach_connection(sink_, recording_closer());
  LogCapture log("ferrule::client::lifecycle");
  auto done = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->disconnect_gracefully();
    co_return true;
  }(client_));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(store->saves, 1);
  EXPECT_THAT(log.lines(), Contains(::testing::StartsWith("error Failed to flush device state during disconnect: ")));
  EXPECT_THAT(steps, ElementsAre("commit 5s", "reset maps (tasks cancelled)", "close transport", "secrets"));
}

}  // namespace
}  // namespace ferrule::client::test
