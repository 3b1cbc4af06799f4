// pairing_child.cpp - a bot on a data folder, connected to a local test
// service, for the test that links it, ends its process and starts it again
// (test use only).
//
//   ferrule_handlers_iq_pairing_child <data folder> <service url> <root key hex> <root serial>
//
// Prints one line per linking event on standard output, flushed at once:
//   QR <text>            a QR code to show
//   PAIRED               pairing succeeded
//   PAIR_ERROR           pairing failed
//   LOGGED_IN <user>:<device>   the service accepted the login (the record's own JID)
// and runs until it is killed.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/http_clients/http-client/testing/no_http_client.h"
#include "ferrule/src/bot/bot.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "testkit/support/run_task.h"

namespace {

using ferrule::http_clients::http_client::testing::NoHttpClient;
namespace websocket = ferrule::transports::websocket;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class Printer final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    if (const auto* qr = std::get_if<ferrule::events::QrCodeIssued>(event.get())) say("QR " + qr->code);
    if (std::holds_alternative<ferrule::events::PairSuccess>(*event)) say("PAIRED");
    if (std::holds_alternative<ferrule::events::PairError>(*event)) say("PAIR_ERROR");
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::all();
  }
};

bool parse_hex_key(std::string_view hex, std::array<std::uint8_t, 32>& out) {
  if (hex.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned value = 0;
    if (std::sscanf(std::string(hex.substr(i * 2, 2)).c_str(), "%2x", &value) != 1) return false;
    out[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

/// Reports the login once, polling on the io_context's own timer.
void watch_login(asio::steady_timer& timer, const std::shared_ptr<ferrule::client::Client>& client, bool& reported) {
  timer.expires_after(std::chrono::milliseconds(20));
  timer.async_wait([&timer, client, &reported](const boost::system::error_code& error) {
    if (error) return;
    if (!reported && client->is_logged_in()) {
      reported = true;
      const auto pn = client->persistence()->device_snapshot()->pn;
      say("LOGGED_IN " + (pn ? std::string(pn->user.view()) + ":" + std::to_string(pn->device) : std::string("?")));
    }
    watch_login(timer, client, reported);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: pairing_child <data folder> <service url> <root key hex> <root serial>\n", stderr);
    return 2;
  }
  ferrule::ferrobase::noise::TrustAnchor anchor;
  if (!parse_hex_key(argv[3], anchor.root_key)) return 2;
  anchor.root_serial = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));

  asio::io_context io;
  asio::thread_pool pool(1);
  ferrule::ferrobase::support::SteadyClock clock;
  auto runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), clock, pool.get_executor());
  auto store = ferrule::storages::sqlite_storage::testing::open_store(
      io, ferrule::storages::sqlite_storage::testing::file_config(std::string(argv[1]) + "/session.db"));
  if (!store) return 3;

  websocket::WebSocketTransportConfig transport;
  transport.tls_config = websocket::make_tls_client_config(websocket::TlsTrust{});
  transport.url = argv[2];
  auto bus = ferrule::events::EventBus::create();
  bus->subscribe(std::make_shared<Printer>(), ferrule::events::InterestMask::all()).detach();
  ferrule::client::ClientOptions config;
  config.trust_anchor = std::make_shared<const ferrule::ferrobase::noise::TrustAnchor>(anchor);
  config.events = bus;
  auto bot = testkit::support::run_task(
      io, ferrule::bot::BotBuilder(store, std::make_shared<websocket::WebSocketTransportFactory>(std::move(transport)),
                                   std::make_shared<NoHttpClient>(), runtime)
              .with_config(std::move(config))
              .with_override_version({2, 3000, 1})
              .build());
  if (!bot) {
    std::fputs((bot.error().message() + "\n").c_str(), stderr);
    return 4;
  }
  auto running = bot->start();
  asio::steady_timer timer(io);
  bool reported = false;
  watch_login(timer, bot->client(), reported);
  io.run();
  return 0;
}
