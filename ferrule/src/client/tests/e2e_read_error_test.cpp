// End-to-end: a connection that the service aborts (a TCP reset, with no
// WebSocket close and no end of stream) ends the client's message loop
// with the read-error outcome, the Disconnected event carries the read
// error, and the run loop connects again once its back-off has passed on
// the shared manual clock.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/client/tests/live_client_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "testkit/localservice/stanzas.h"

namespace ferrule::client::e2e {
namespace {

using namespace std::chrono_literals;
using testkit::localservice::EntryKind;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;

class E2eReadErrorTest : public ferrule::client::test::LiveClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-client-read-error"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(stanzas::iq_result()));
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    auto options = live_client_options();
    options.events = bus_;
    options.start_keepalive = real_keepalive();
    client_ = Client::create(std::move(options));
  }

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
};

TEST_F(E2eReadErrorTest, AResetEndsTheLoopWithAReadErrorAndTheRunReconnectsAfterItsBackOff) {
  testkit::support::LogCapture loop_log("ferrule::client::node_io");
  ferrule::client::test::DebugLogCapture lifecycle_log("ferrule::client::lifecycle");
  connect();
  ASSERT_TRUE(service_->push(Script().reset()));

  // The loop's outcome: the error "transport disconnected: {}" with the
  // read error, never the recycled stream of a close or an end of stream.
  ASSERT_TRUE(spin_until([&] { return logged(loop_log, "Transport disconnected: read error: "); }))
      << ::testing::PrintToString(loop_log.lines());
  EXPECT_TRUE(logged(loop_log, "; reconnecting."));
  EXPECT_FALSE(logged(loop_log, "Connection closed by server"));
  ASSERT_TRUE(spin_until([this] { return client_->reconnect_attempts().load() == 1; })) << "backing off";
  EXPECT_TRUE(logged(lifecycle_log, "Message loop exited, will reconnect if enabled: transport disconnected: read error: "))
      << ::testing::PrintToString(lifecycle_log.lines());
  EXPECT_TRUE(logged(lifecycle_log, "Will attempt to reconnect in ")) << "the first back-off (attempt 0)";
  const auto closed = run(service_->journal().wait_for_kind(EntryKind::Closed, 0));
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ(closed->detail, "reset by the service");

  const auto gone = events_->all<ferrule::events::Disconnected>();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].reason.kind, ferrule::events::CloseReason::Kind::ReadError);
  EXPECT_FALSE(gone[0].reason.text.empty()) << "the read error's text travels with it";
  EXPECT_FALSE(client_->is_connected());

  // Attempt 0 waits 900 to 1,100 ms of the shared clock.
  advance(800ms);
  spin_until([] { return false; }, 200ms);
  EXPECT_FALSE(client_->is_connected()) << "still backing off";
  EXPECT_EQ(handshakes_done(), 1u);
  advance(300ms);
  ASSERT_TRUE(spin_until([this] { return client_->is_connected(); })) << "connected again after the back-off";
  wait_for_handshakes(2);
  EXPECT_EQ(client_->connection_stats().reconnects.load(), 1u);
  EXPECT_FALSE(run_outcome_->has_value()) << "the run goes on";
}

}  // namespace
}  // namespace ferrule::client::e2e
