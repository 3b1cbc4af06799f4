// End-to-end: Client::run against the local test service over a real
// WebSocket connection, with the service's and the client's time on one
// manual clock: a full handshake and a login the service accepts, a
// connection that survives 20 s of silence, and a connection closed in the
// middle of the handshake that is made again after the back-off.
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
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
using testkit::localservice::HandshakeFault;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;

class E2eConnectTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-client-connect"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(stanzas::iq_result()));
    websocket::WebSocketTransportConfig config;
    config.tls_config = websocket::make_tls_client_config(websocket::TlsTrust{});
    config.url = service_->chat_url();
    ferrule::ferrobase::libsignal::core::OsRandom random;
    auto device = ferrule::ferrobase::store::device::Device::create(random, clock_);
    device.pn = Jid::parse("15551230001:3@u.zaravuzu.net").value();
    persistence_ = std::make_shared<PersistenceManager>(
        nullptr, std::move(device), std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = Client::create({
        .runtime = runtime_,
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

  void start_run() {
    run_outcome_ = std::make_shared<std::optional<RunOutcome>>();
    asio::co_spawn(io_, keep(client_, run_outcome_), ferrule::ferrobase::support::log_stray_exception{"e2e run"});
  }

  static Task<void> keep(std::shared_ptr<Client> client, std::shared_ptr<std::optional<RunOutcome>> out) {
    out->emplace(co_await client->run());
  }


  /// Moves the shared clock, letting the woken tasks run at each step.
  void advance(ferrule::ferrobase::support::Clock::Duration duration) {
    clock_.advance(duration, [this] { poll(); });
    poll();
  }

  void poll() {
    for (int round = 0; round < 100; ++round) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }

  std::size_t handshakes_done() {
    std::size_t count = 0;
    for (const auto& entry : service_->journal().entries()) count += entry.kind == EntryKind::HandshakeDone ? 1 : 0;
    return count;
  }

  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<PersistenceManager> persistence_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<std::optional<RunOutcome>> run_outcome_;
};

TEST_F(E2eConnectTest, RunConnectsWithTheFullHandshakeAndKeepsTheLoggedInConnection) {
  start_run();
  ASSERT_TRUE(spin_until([this] { return client_->is_connected(); })) << "connected";
  wait_for_handshakes(1);
  const auto success = run(service_->journal().wait_for_kind(EntryKind::Sent, 0));
  ASSERT_TRUE(success) << success.error().message();
  ASSERT_TRUE(success->stanza.has_value());
  EXPECT_EQ(success->stanza->tag.view(), "success") << "the service accepted the login";

  // 20 s of silence: the keepalive probes, the service answers, the
  // connection stays the same.
  for (int second = 0; second < 20; ++second) {
    advance(1s);
    io_.restart();
    io_.run_for(5ms);
  }
  spin_until([] { return false; }, 1s);
  EXPECT_TRUE(client_->is_connected());
  EXPECT_EQ(handshakes_done(), 1u) << "no reconnect";
  EXPECT_EQ(client_->connection_stats().reconnects.load(), 0u);
  EXPECT_FALSE(run_outcome_->has_value());
}

TEST_F(E2eConnectTest, AConnectionClosedMidHandshakeIsMadeAgainAfterTheBackOff) {
  service_->set_handshake_fault(HandshakeFault::CloseAfterClientHello);
  start_run();
  ASSERT_TRUE(spin_until([this] { return client_->reconnect_attempts().load() == 1; })) << "the attempt failed";
  EXPECT_FALSE(client_->is_connected());
  service_->set_handshake_fault(HandshakeFault::None);
  advance(800ms);
  spin_until([] { return false; }, 200ms);
  EXPECT_FALSE(client_->is_connected()) << "still backing off";
  advance(300ms);
  ASSERT_TRUE(spin_until([this] { return client_->is_connected(); })) << "connected after the back-off";
  EXPECT_EQ(client_->connection_stats().reconnects.load(), 1u);
  EXPECT_EQ(handshakes_done(), 1u);
}

}  // namespace
}  // namespace ferrule::client::e2e
