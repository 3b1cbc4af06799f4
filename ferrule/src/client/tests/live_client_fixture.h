// live_client_fixture.h - a protocol client run against the local test
// service over a real WebSocket connection, on the fixture's virtual clock
// (test use only).
//
//   start_service({.seed = "e2e-something"});
//   service_->rules().on_login(Script().send(stanzas::success("", 1'767'225'600)));
//   auto options = live_client_options();
//   options.events = bus_;
//   client_ = Client::create(std::move(options));
//   connect();                       // run() until the service sent <success>
#ifndef FERRULE_SRC_CLIENT_TESTS_LIVE_CLIENT_FIXTURE_H
#define FERRULE_SRC_CLIENT_TESTS_LIVE_CLIENT_FIXTURE_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/keepalive/keepalive.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::test {

class LiveClientFixture : public testkit::localservice::e2e::ServiceFixture {
 protected:
  /// Ends the run (when one was started) before the service goes.
  void TearDown() override {
    if (client_) {
      client_->shutdown();
      if (run_outcome_) spin_until([this] { return run_outcome_->has_value(); });
    }
    ServiceFixture::TearDown();
    pool_.join();
  }

  /// Options of a client on the fixture's runtime that connects to the
  /// started service, trusts its root, announces a fixed version and keeps
  /// a fresh device record (phone number `pn`) in persistence_, which has
  /// no store behind it.
  ClientOptions live_client_options(std::string_view pn = "15551230001:3@u.zaravuzu.net") {
    namespace websocket = ferrule::transports::websocket;
    websocket::WebSocketTransportConfig config;
    config.tls_config = websocket::make_tls_client_config(websocket::TlsTrust{});
    config.url = service_->chat_url();
    ferrule::ferrobase::libsignal::core::OsRandom random;
    auto device = ferrule::ferrobase::store::device::Device::create(random, clock_);
    device.pn = ferrule::ferrobase::binary::Jid::parse(pn).value();
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        nullptr, std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    return ClientOptions{
        .runtime = runtime_,
        .persistence = persistence_,
        .transport_factory = std::make_shared<websocket::WebSocketTransportFactory>(std::move(config)),
        .version_override = std::array<std::uint32_t, 3>{2, 3000, 1},
        .trust_anchor = std::make_shared<const ferrule::ferrobase::noise::TrustAnchor>(anchor()),
    };
  }

  /// The client's own keepalive, started as the bot starts it.
  static KeepaliveStarter real_keepalive() {
    return [](const std::shared_ptr<Client>& client, std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop,
              std::uint64_t generation) { keepalive::start_keepalive(client, std::move(stop), generation); };
  }

  /// Starts client_->run() in the background; run_outcome_ gets its result.
  void start_run() {
    run_outcome_ = std::make_shared<std::optional<RunOutcome>>();
    asio::co_spawn(io_, keep_outcome(client_, run_outcome_),
                   ferrule::ferrobase::support::log_stray_exception{"e2e run"});
  }

  /// Starts the run and waits until the service has sent its first stanza
  /// (the <success> of the login).
  void connect() {
    start_run();
    ASSERT_TRUE(spin_until([this] { return client_->is_connected(); })) << "connected";
    wait_for_handshakes(1);
    const auto success = run(service_->journal().wait_for_kind(testkit::localservice::EntryKind::Sent, 0));
    ASSERT_TRUE(success) << success.error().message();
  }

  /// Handshakes the service has completed so far.
  std::size_t handshakes_done() {
    std::size_t count = 0;
    for (const auto& entry : service_->journal().entries()) {
      count += entry.kind == testkit::localservice::EntryKind::HandshakeDone ? 1 : 0;
    }
    return count;
  }

  /// Whether a captured log line contains `text`.
  static bool logged(const testkit::support::LogCapture& log, std::string_view text) {
    for (const auto& line : log.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<std::optional<RunOutcome>> run_outcome_;

 private:
  static ferrule::ferrobase::support::Task<void> keep_outcome(std::shared_ptr<Client> client,
                                                             std::shared_ptr<std::optional<RunOutcome>> out) {
    out->emplace(co_await client->run());
  }
};

}  // namespace ferrule::client::test

#endif  // FERRULE_SRC_CLIENT_TESTS_LIVE_CLIENT_FIXTURE_H
