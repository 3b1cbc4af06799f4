// The direct transport factory against loopback TLS WebSocket servers, with
// the resolver replaced where a test needs a name that must not reach DNS.
#include "src/transport/direct.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ferrule/transports/websocket/tests/support/test_certs.h"
#include "ferrule/transports/websocket/tests/support/test_run.h"
#include "ferrule/transports/websocket/tests/support/ws_server.h"
#include "src/transport/connect_any.h"
#include "testkit/support/run_task.h"

namespace orvo::transport {
namespace {

using ferrule::ferrobase::support::Task;
using ferrule::transports::websocket::testing::LogCapture;
using testkit::support::run_task;
using ferrule::transports::websocket::testing::wait_until;
using ferrule::transports::websocket::testing::ServerConn;
using ferrule::transports::websocket::testing::ServerTls;
using ferrule::transports::websocket::testing::WsServer;
using Conn = std::shared_ptr<ServerConn>;

std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig> test_tls() {
  static const auto config =
      ferrule::transports::websocket::make_tls_client_config({.extra_roots_pem = {ferrule::transports::websocket::testing::test_ca_pem()}});
  return config;
}

struct Outcome {
  std::string error;  // empty on success
  std::optional<ConnectFailure> clock;
};

Outcome connect_once(asio::io_context& io, DirectTransportFactory& factory, ConnectClock& clock) {
  Outcome outcome;
  io.restart();
  run_task(io, [&]() -> Task<void> {
    auto conn = co_await factory.create_transport();
    if (conn) {
      auto first = co_await conn->events.receive();
      EXPECT_TRUE(first && std::holds_alternative<ferrule::ferrobase::transport::Connected>(*first));
      co_await conn->transport->disconnect();
    } else {
      outcome.error = conn.error().message;
    }
  }());
  if (auto latest = clock.latest()) outcome.clock = latest->failure_class;
  return outcome;
}

/// Hooks whose resolver answers `addresses` (or `error`) and records calls.
struct FakeResolver {
  std::vector<std::pair<std::string, std::uint16_t>> calls;
  std::vector<TcpEndpoint> addresses;
  std::error_code error;

  std::shared_ptr<const detail::DirectHooks> hooks(Connector connector = tcp_connector()) {
    auto resolver = [this](std::string host, std::uint16_t port) -> Task<std::expected<std::vector<TcpEndpoint>, std::error_code>> {
      calls.emplace_back(host, port);
      if (error) co_return std::unexpected(error);
      co_return addresses;
    };
    return std::make_shared<const detail::DirectHooks>(detail::DirectHooks{resolver, std::move(connector)});
  }
};

TEST(DirectTransport, ConnectsOverTlsAndClearsTheClock) {
  asio::io_context io;
  LogCapture log("orvo::transport");
  std::optional<std::string> request;
  WsServer server(io, ServerTls::Trusted, [&](Conn c) -> Task<void> {
    request = co_await c->accept();
    (void)co_await c->read();
  });
  auto clock = std::make_shared<ConnectClock>();
  clock->mark(ConnectFailure::Network);
  DirectTransportFactory factory(fmt::format("wss://127.0.0.1:{}/ws/chat", server.port()), clock, {.tls = test_tls()});
  const auto outcome = connect_once(io, factory, *clock);
  EXPECT_EQ(outcome.error, "");
  EXPECT_FALSE(outcome.clock.has_value());
  ASSERT_TRUE(request.has_value());
  EXPECT_NE(request->find("Origin: https://web.zaravuzu.net\r\n"), std::string::npos);
  EXPECT_EQ(log.count(fmt::format("debug: connected to 127.0.0.1:{}", server.port())), 1);
}

TEST(DirectTransport, PortAndHostDefaults) {
  asio::io_context io;
  auto clock = std::make_shared<ConnectClock>();
  FakeResolver resolver{.calls = {}, .addresses = {}, .error = std::make_error_code(std::errc::host_unreachable)};
  const struct {
    const char* endpoint;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"wss://web.zaravuzu.net/ws/chat", "web.zaravuzu.net", 443},
      {"wss://example.test:8443/ws/chat", "example.test", 8443},
      {"wss:///ws/chat", "web.zaravuzu.net", 443},
  };
  for (const auto& c : cases) {
    resolver.calls.clear();
    DirectTransportFactory factory(c.endpoint, clock, {.hooks = resolver.hooks()});
    const auto outcome = connect_once(io, factory, *clock);
    ASSERT_EQ(resolver.calls.size(), 1u) << c.endpoint;
    EXPECT_EQ(resolver.calls[0].first, c.host);
    EXPECT_EQ(resolver.calls[0].second, c.port);
    EXPECT_EQ(outcome.error.rfind(fmt::format("Could not resolve {}: ", c.host), 0), 0u) << outcome.error;
    EXPECT_EQ(outcome.clock, ConnectFailure::Network);
  }
}

TEST(DirectTransport, ResolutionAndReachFailures) {
  asio::io_context io;
  std::uint16_t closed_port = 0;
  {
    asio::ip::tcp::acceptor closing(io, TcpEndpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = closing.local_endpoint().port();
  }
  auto clock = std::make_shared<ConnectClock>();
  const TcpEndpoint closed(asio::ip::make_address("127.0.0.1"), closed_port);

  // A name without addresses.
  FakeResolver empty{};
  DirectTransportFactory no_address("wss://web.zaravuzu.net/ws/chat", clock, {.hooks = empty.hooks()});
  auto outcome = connect_once(io, no_address, *clock);
  EXPECT_EQ(outcome.error, "web.zaravuzu.net resolved to no address");
  EXPECT_EQ(outcome.clock, ConnectFailure::Network);

  // Every address refused: Service.
  FakeResolver refused{.calls = {}, .addresses = {closed}, .error = {}};
  DirectTransportFactory refusing("wss://web.zaravuzu.net/ws/chat", clock, {.hooks = refused.hooks()});
  outcome = connect_once(io, refusing, *clock);
  EXPECT_EQ(outcome.error, fmt::format("Could not reach web.zaravuzu.net: no address answered: 127.0.0.1:{}: Connection refused", closed_port));
  EXPECT_EQ(outcome.clock, ConnectFailure::Service);

  // The last failure was an unreachable network: Network.
  Connector unreachable = [](TcpEndpoint) -> Task<std::expected<TcpSocket, std::error_code>> {
    co_return std::unexpected(std::make_error_code(std::errc::network_unreachable));
  };
  DirectTransportFactory offline("wss://web.zaravuzu.net/ws/chat", clock, {.hooks = refused.hooks(unreachable)});
  outcome = connect_once(io, offline, *clock);
  EXPECT_EQ(outcome.clock, ConnectFailure::Network);

  // The URI does not parse: the clock is not touched.
  clock->clear();
  DirectTransportFactory broken("not a uri", clock, {.hooks = refused.hooks()});
  outcome = connect_once(io, broken, *clock);
  EXPECT_FALSE(outcome.error.empty());
  EXPECT_FALSE(outcome.clock.has_value());
}

TEST(DirectTransport, TlsAndUpgradeFailuresAreServiceFailures) {
  asio::io_context io;
  LogCapture log("orvo::transport");
  WsServer rogue(io, ServerTls::Rogue, [](Conn) -> Task<void> { co_return; });
  WsServer refusing(io, ServerTls::Trusted, [](Conn c) -> Task<void> { (void)co_await c->reject(503); });
  auto clock = std::make_shared<ConnectClock>();

  DirectTransportFactory untrusted(fmt::format("wss://127.0.0.1:{}/ws/chat", rogue.port()), clock, {.tls = test_tls()});
  auto outcome = connect_once(io, untrusted, *clock);
  const auto tls_prefix = fmt::format("TLS to 127.0.0.1:{} failed: ", rogue.port());
  EXPECT_EQ(outcome.error.rfind(tls_prefix, 0), 0u) << outcome.error;
  EXPECT_NE(outcome.error.find("certificate verify failed"), std::string::npos);
  EXPECT_EQ(outcome.clock, ConnectFailure::Service);
  EXPECT_EQ(log.count("warning: " + outcome.error), 1);

  DirectTransportFactory declined(fmt::format("wss://127.0.0.1:{}/ws/chat", refusing.port()), clock, {.tls = test_tls()});
  outcome = connect_once(io, declined, *clock);
  EXPECT_EQ(outcome.error.rfind(fmt::format("WebSocket connect to 127.0.0.1:{} failed: ", refusing.port()), 0), 0u)
      << outcome.error;
  EXPECT_EQ(outcome.clock, ConnectFailure::Service);
  EXPECT_EQ(log.count("warning: " + outcome.error), 1);
}

TEST(DirectTransport, BuildsTheTlsConfigurationOnce) {
  asio::io_context io;
  WsServer rogue(io, ServerTls::Rogue, [](Conn) -> Task<void> { co_return; });
  auto clock = std::make_shared<ConnectClock>();
  DirectTransportFactory factory(fmt::format("wss://127.0.0.1:{}/ws/chat", rogue.port()), clock);
  EXPECT_EQ(factory.tls_config(), nullptr);
  (void)connect_once(io, factory, *clock);
  const auto first = factory.tls_config();
  (void)connect_once(io, factory, *clock);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(factory.tls_config(), first);
}

}  // namespace
}  // namespace orvo::transport

namespace orvo::transport {
namespace {

/// A task that never finishes by itself (it ends when cancelled).
template <class T>
Task<std::expected<T, std::error_code>> never() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
}

// Each step of the connect on its own never ends; the connect's time limit
// ends it with the text of the step that was running.
TEST(DirectTransport, TimeLimitEndsEveryStep) {
  asio::io_context io;
  LogCapture log("orvo::transport");
  // Accepts TCP connections and says nothing.
  asio::ip::tcp::acceptor silent(io, TcpEndpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::vector<asio::ip::tcp::socket> held;
  std::function<void()> accept_next = [&] {
    silent.async_accept([&](boost::system::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      held.push_back(std::move(s));
      accept_next();
    });
  };
  accept_next();
  const auto port = silent.local_endpoint().port();
  const TcpEndpoint silent_address(asio::ip::make_address("127.0.0.1"), port);

  const Resolver hanging_resolver = [](std::string, std::uint16_t) { return never<std::vector<TcpEndpoint>>(); };
  const Resolver silent_resolver = [silent_address](std::string, std::uint16_t) -> Task<std::expected<std::vector<TcpEndpoint>, std::error_code>> {
    co_return std::vector<TcpEndpoint>{silent_address};
  };
  const Connector hanging_connector = [](TcpEndpoint) { return never<TcpSocket>(); };
  const struct {
    const char* name;
    const char* endpoint;
    Resolver resolve;
    Connector connect;
    std::string error;
    ConnectFailure clock;
    bool warned;
  } cases[] = {
      {"resolving", "wss://web.zaravuzu.net/ws/chat", hanging_resolver, tcp_connector(),
       "Could not resolve web.zaravuzu.net: timed out after 150 ms", ConnectFailure::Network, false},
      {"connecting", "wss://web.zaravuzu.net/ws/chat", silent_resolver, hanging_connector,
       "Could not reach web.zaravuzu.net: timed out after 150 ms", ConnectFailure::Service, false},
      {"TLS", "wss://web.zaravuzu.net/ws/chat", silent_resolver, tcp_connector(),
       fmt::format("TLS to 127.0.0.1:{} failed: timed out after 150 ms", port), ConnectFailure::Service, true},
      {"upgrade", "ws://web.zaravuzu.net/ws/chat", silent_resolver, tcp_connector(),
       fmt::format("WebSocket connect to 127.0.0.1:{} failed: timed out after 150 ms", port), ConnectFailure::Service,
       true},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<ConnectClock>();
    DirectOptions options{.tls = test_tls(),
                          .attempt_delay = kAttemptDelay,
                          .connect_time_limit = std::chrono::milliseconds(150),
                          .hooks = std::make_shared<const detail::DirectHooks>(detail::DirectHooks{c.resolve, c.connect})};
    DirectTransportFactory factory(c.endpoint, clock, options);
    const auto outcome = connect_once(io, factory, *clock);
    EXPECT_EQ(outcome.error, c.error) << c.name;
    EXPECT_EQ(outcome.clock, c.clock) << c.name;
    EXPECT_EQ(log.count("warning: " + c.error), c.warned ? 1 : 0) << c.name;
  }
  // Nothing of an abandoned connect survives: the silent server sees each of
  // its connections closed.
  io.restart();
  run_task(io, [&]() -> Task<void> {
    ORVO_CO_ASSERT(held.size() == 2u);
    for (auto& socket : held) {
      std::array<char, 512> sink{};
      for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (ec) break;
      }
    }
  }(), std::chrono::seconds(10));
}

}  // namespace
}  // namespace orvo::transport
