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

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/keepalive/keepalive.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"

namespace ferrule::client::e2e {
namespace {

using namespace std::chrono_literals;
namespace websocket = ferrule::transports::websocket;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::Task;
using ferrule::store::persistence_manager::PersistenceManager;
using testkit::localservice::EntryKind;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;

class E2eReadErrorTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-client-read-error"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(stanzas::iq_result()));
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    websocket::WebSocketTransportConfig config;
    config.tls_config = websocket::make_tls_client_config(websocket::TlsTrust{});
    config.url = service_->chat_url();
    ferrule::ferrobase::libsignal::core::OsRandom random;
    auto device = ferrule::ferrobase::store::device::Device::create(random, clock_);
    device.pn = Jid::parse("15551230001:3@u.zaravuzu.net").value();
    persistence_ = std::make_shared<PersistenceManager>(
        nullptr, std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = Client::create({
        .runtime = runtime_,
        .events = bus_,
        .persistence = persistence_,
        .transport_factory = std::make_shared<websocket::WebSocketTransportFactory>(std::move(config)),
        .version_override = std::array<std::uint32_t, 3>{2, 3000, 1},
        .trust_anchor = std::make_shared<const ferrule::ferrobase::noise::TrustAnchor>(anchor()),
        .start_keepalive =
            [](const std::shared_ptr<Client>& client, std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop,
               std::uint64_t generation) { keepalive::start_keepalive(client, std::move(stop), generation); },
    });
  }

  void TearDown() override {
    client_->shutdown();
    spin_until([this] { return run_outcome_ && run_outcome_->has_value(); });
    ServiceFixture::TearDown();
    pool_.join();
  }

  /// Starts the run and waits until the service has sent its <success>.
  void connect() {
    run_outcome_ = std::make_shared<std::optional<RunOutcome>>();
    asio::co_spawn(io_, keep(client_, run_outcome_), ferrule::ferrobase::support::log_stray_exception{"e2e run"});
    ASSERT_TRUE(spin_until([this] { return client_->is_connected(); })) << "connected";
    wait_for_handshakes(1);
    const auto success = run(service_->journal().wait_for_kind(EntryKind::Sent, 0));
    ASSERT_TRUE(success) << success.error().message();
  }

  static Task<void> keep(std::shared_ptr<Client> client, std::shared_ptr<std::optional<RunOutcome>> out) {
    out->emplace(co_await client->run());
  }

  std::size_t handshakes_done() {
    std::size_t count = 0;
    for (const auto& entry : service_->journal().entries()) count += entry.kind == EntryKind::HandshakeDone ? 1 : 0;
    return count;
  }

  static bool logged(const testkit::support::LogCapture& log, std::string_view text) {
    for (const auto& line : log.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
  std::shared_ptr<PersistenceManager> persistence_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<std::optional<RunOutcome>> run_outcome_;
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
