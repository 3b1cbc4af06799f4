// End-to-end: the keepalive and the QR rotation over a real connection to
// the local test service (WebSocket, Noise, the node codec), with the
// service's and the client's time on one manual clock: pings answered and
// withheld, and the client's own disconnect once every QR code expired.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/keepalive/keepalive.h"
#include "ferrule/src/pair/qr_rotation.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace ferrule::client::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::runtime::CancelToken;
using ferrule::ferrobase::support::Task;
using testkit::localservice::Match;
using testkit::localservice::Script;
using testkit::localservice::e2e::WireClient;
using LogCapture = ferrule::client::test::DebugLogCapture;
using ::testing::Contains;
namespace stanzas = testkit::localservice::stanzas;
using ferrule::client::test::WireSink;

Match ping() {
  return Match::iq("get").attr("xmlns", "w:p");
}

class E2eKeepaliveTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-client-keepalive"});
    auto wire = co_connect();
    ASSERT_TRUE(wire) << wire.error();
    wire_ = std::move(*wire);
    wait_for_handshakes(1);
    client_->begin_run();
    // The client closes the connection by ending the test's wire.
    client_->attach_connection(std::make_shared<WireSink>(wire_.get(), client_.get()),
                               [wire = wire_.get()]() -> Task<void> { co_await wire->disconnect(); });
    generation_ = client_->advance_generation();
    asio::co_spawn(io_, read_loop(wire_.get(), client_, reader_ended_, this),
                   ferrule::ferrobase::support::log_stray_exception{"e2e reader"});
  }

  void TearDown() override {
    client_->disconnect();
    run([](std::shared_ptr<CancelToken> ended) -> Task<void> { co_await ended->cancelled(); }(reader_ended_));
    settle();
    ServiceFixture::TearDown();
    pool_.join();
  }

  std::expected<std::unique_ptr<WireClient>, std::string> co_connect() {
    return run(WireClient::connect_xx(service_->chat_url(), service_->tls_ca_pem(), client_keys_, login_payload(),
                                      anchor(), &clock_));
  }

  /// The connection's reader: notes inbound data, hands answers to their
  /// waiters and ends the client's connection when the wire closes.
  static Task<void> read_loop(WireClient* wire, std::shared_ptr<Client> client,
                              std::shared_ptr<CancelToken> ended, E2eKeepaliveTest* test) {
    while (true) {
      auto node = co_await wire->receive_node();
      if (!node) {
        client->connection_ended();
        ended->cancel();
        co_return;
      }
      client->activity().note_inbound(client->clock()->now());
      if (client->deliver_response(std::make_shared<const Node>(std::move(*node)))) {
        ++test->answered_;
        test->delivered_->cancel();
      }
    }
  }

  void start_keepalive() {
    keepalive_done_ = std::make_shared<CancelToken>(io_.get_executor());
    asio::co_spawn(
        io_,
        [](std::shared_ptr<Client> client, std::uint64_t generation,
           std::shared_ptr<CancelToken> done) -> Task<void> {
          co_await keepalive::keepalive_loop(client, client->connection_stop_signal(), generation,
                                             keepalive::KeepaliveOptions{.jitter_ms = [] { return 0U; }});
          done->cancel();
        }(client_, generation_, keepalive_done_),
        ferrule::ferrobase::support::log_stray_exception{"e2e keepalive"});
    settle();
  }

  /// Waits until `count` answers have reached their waiters.
  void wait_answers(std::size_t count) {
    while (answered_ < count) {
      run([](std::shared_ptr<CancelToken> delivered) -> Task<void> {
        co_await delivered->cancelled();
      }(delivered_));
      delivered_ = std::make_shared<CancelToken>(io_.get_executor());
    }
    settle();
  }

  /// Waits until the service has received `count` pings.
  void wait_pings(std::size_t count) {
    while (service_->journal().received(ping()).size() < count) {
      const auto entry = run(service_->journal().wait_for(ping()));
      ASSERT_TRUE(entry) << entry.error().message();
      if (service_->journal().received(ping()).size() >= count) break;
      settle();
    }
  }

  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_,
                                                                 pool_.get_executor());
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<Client> client_ = Client::create({.runtime = runtime_, .events = bus_});
  std::unique_ptr<WireClient> wire_;
  std::uint64_t generation_ = 0;
  std::size_t answered_ = 0;
  std::shared_ptr<CancelToken> delivered_ = std::make_shared<CancelToken>(io_.get_executor());
  std::shared_ptr<CancelToken> reader_ended_ = std::make_shared<CancelToken>(io_.get_executor());
  std::shared_ptr<CancelToken> keepalive_done_;
};

TEST_F(E2eKeepaliveTest, AnsweredPingsKeepTheConnectionUp) {
  service_->rules().when(ping(), Script().reply(stanzas::iq_result()));
  LogCapture log("Client/Keepalive");
  start_keepalive();
  advance(15s);
  wait_pings(1);
  wait_answers(1);
  advance(15s);
  wait_pings(2);
  EXPECT_FALSE(keepalive_done_->is_cancelled());
  EXPECT_TRUE(client_->is_connected());
  EXPECT_FALSE(client_->expected_disconnect());
  EXPECT_THAT(log.lines(), Contains("debug Sending keepalive ping"));
}

TEST_F(E2eKeepaliveTest, WithheldPingsEndInTheWatchdogsReconnect) {
  service_->rules().when(ping(), Script());
  LogCapture log("Client/Keepalive");
  start_keepalive();
  advance(15s);
  wait_pings(1);
  advance(20s);  // the first ping's time limit
  EXPECT_THAT(log.lines(), Contains("warning Keepalive timeout, error count: 1"));
  advance(15s);
  wait_pings(2);
  advance(20s);
  run([](std::shared_ptr<CancelToken> done) -> Task<void> { co_await done->cancelled(); }(keepalive_done_));
  EXPECT_THAT(log.lines(),
              Contains("warning No inbound data for 55.0s after first send; pending response waiters: 0; "
                       "watchdog expired after keepalive attempt, forcing reconnect."));
  EXPECT_TRUE(client_->expected_disconnect()) << "a reconnect was forced";
  EXPECT_FALSE(client_->shutdown_signal().is_fired());
  run([](std::shared_ptr<CancelToken> ended) -> Task<void> { co_await ended->cancelled(); }(reader_ended_));
  EXPECT_FALSE(client_->is_connected()) << "the connection was dropped for the reconnect";
}

TEST_F(E2eKeepaliveTest, ExpiredQrCodesEndInTheClientsOwnDisconnect) {
  LogCapture lifecycle("ferrule::client::lifecycle");
  auto control = pair::QrRotationControl::create(io_.get_executor());
  auto rotation_done = std::make_shared<CancelToken>(io_.get_executor());
  std::vector<std::string> references;
  references.emplace_back("ref-1");
  references.emplace_back("ref-2");
  asio::co_spawn(
      io_,
      [](std::vector<std::string> refs, std::shared_ptr<Client> client,
         std::shared_ptr<pair::QrRotationControl> qr, std::shared_ptr<CancelToken> done) -> Task<void> {
        co_await pair::qr_rotation(std::move(refs), client, qr, pair::QrRotationSources{});
        done->cancel();
      }(references, client_, control, rotation_done),
      ferrule::ferrobase::support::log_stray_exception{"e2e qr rotation"});
  settle();
  advance(60s);
  EXPECT_FALSE(rotation_done->is_cancelled());
  advance(20s);
  run([](std::shared_ptr<CancelToken> done) -> Task<void> { co_await done->cancelled(); }(rotation_done));
  run([](std::shared_ptr<CancelToken> ended) -> Task<void> { co_await ended->cancelled(); }(reader_ended_));
  EXPECT_FALSE(client_->is_running());
  EXPECT_FALSE(client_->is_connected());
  EXPECT_TRUE(client_->shutdown_signal().is_fired());
  EXPECT_THAT(lifecycle.lines(), Contains("info Disconnecting client intentionally."));
}

}  // namespace
}  // namespace ferrule::client::e2e
