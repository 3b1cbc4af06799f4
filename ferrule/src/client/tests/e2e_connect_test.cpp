// End-to-end: Client::run against the local test service over a real
// WebSocket connection, with the service's and the client's time on one
// manual clock: a full handshake and a login the service accepts, a
// connection that survives 20 s of silence, and a connection closed in the
// middle of the handshake that is made again after the back-off.
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/live_client_fixture.h"
#include "testkit/localservice/stanzas.h"

namespace ferrule::client::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::Task;
using testkit::localservice::EntryKind;
using testkit::localservice::HandshakeFault;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;

class E2eConnectTest : public ferrule::client::test::LiveClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-client-connect"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
    service_->rules().when(Match::iq("get").attr("xmlns", "w:p"), Script().reply(stanzas::iq_result()));
    auto options = live_client_options();
    options.start_keepalive = real_keepalive();
    client_ = Client::create(std::move(options));
  }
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
