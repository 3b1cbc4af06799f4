// End-to-end: the IQ handler of a client run against the local test service
// over a real WebSocket connection: the service's pings are answered, and
// an IQ nobody handles is logged without an answer.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/iq/iq_stanza_handler.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::handlers::iq {
namespace {

namespace websocket = ferrule::transports::websocket;
using ferrule::client::Client;
using ferrule::client::RunOutcome;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using ferrule::store::persistence_manager::PersistenceManager;
using testkit::localservice::EntryKind;
using testkit::localservice::Match;
using testkit::localservice::Script;
namespace stanzas = testkit::localservice::stanzas;

class E2eIqHandlerTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-iq-handler"});
    service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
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
        .persistence = persistence_,
        .transport_factory = std::make_shared<websocket::WebSocketTransportFactory>(std::move(config)),
        .version_override = std::array<std::uint32_t, 3>{2, 3000, 1},
        .trust_anchor = std::make_shared<const ferrule::ferrobase::noise::TrustAnchor>(anchor()),
    });
    ASSERT_TRUE(install_iq_handler(*client_));
  }

  void TearDown() override {
    client_->shutdown();
    spin_until([this] { return run_outcome_ && run_outcome_->has_value(); });
    ServiceFixture::TearDown();
    pool_.join();
  }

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

  static bool iq_has_line(const testkit::support::LogCapture& log, std::string_view text) {
    for (const auto& line : log.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<PersistenceManager> persistence_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<std::optional<RunOutcome>> run_outcome_;
};

TEST_F(E2eIqHandlerTest, TheServicesPingsAreAnswered) {
  connect();
  ASSERT_TRUE(service_->push(Script()
                                 .send(NodeBuilder("iq")
                                           .attr("from", "u.zaravuzu.net")
                                           .attr("id", "srv-ping-1")
                                           .attr("type", "get")
                                           .attr("xmlns", "urn:xmpp:ping")
                                           .build())
                                 .send(NodeBuilder("iq")
                                           .attr("from", "u.zaravuzu.net")
                                           .attr("id", "srv-ping-2")
                                           .attr("type", "get")
                                           .children({NodeBuilder("ping").build()})
                                           .build())));
  for (const char* id : {"srv-ping-1", "srv-ping-2"}) {
    wait_received(Match::iq("result").attr("id", id).attr("to", "u.zaravuzu.net"));
  }
}

TEST_F(E2eIqHandlerTest, AnUnknownServerIqIsLoggedAndLeftUnanswered) {
  testkit::support::LogCapture log("ferrule::handlers::iq");
  connect();
  ASSERT_TRUE(service_->push(Script()
                                 .send(NodeBuilder("iq")
                                           .attr("from", "u.zaravuzu.net")
                                           .attr("id", "srv-odd-1")
                                           .attr("type", "set")
                                           .children({NodeBuilder("odd-request").build()})
                                           .build())
                                 .send(NodeBuilder("iq")
                                           .attr("from", "u.zaravuzu.net")
                                           .attr("id", "srv-ping-3")
                                           .attr("type", "get")
                                           .attr("xmlns", "urn:xmpp:ping")
                                           .build())));
  // The ping after it is answered, so the odd request has been handled by then.
  wait_received(Match::iq("result").attr("id", "srv-ping-3"));
  ASSERT_TRUE(spin_until([&] { return iq_has_line(log, "warning Received unhandled IQ: "); }));
  EXPECT_TRUE(service_->journal().received(Match::tag("iq").attr("id", "srv-odd-1")).empty()) << "no answer to it";
}

}  // namespace
}  // namespace ferrule::handlers::iq
