// The WebSocket transport factory: configuration checks, TLS verification,
// refused upgrades and the shared TLS configuration.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/transports/websocket/src/dial.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "ferrule/transports/websocket/tests/support/test_certs.h"
#include "ferrule/transports/websocket/tests/support/test_run.h"
#include "ferrule/transports/websocket/tests/support/ws_server.h"
#include "testkit/support/run_task.h"

namespace ferrule::transports::websocket {
namespace {

using namespace testing;
using namespace ferrule::ferrobase::transport;
using ferrule::ferrobase::support::Task;
using Conn = std::shared_ptr<ServerConn>;
using testkit::support::run_task;

std::shared_ptr<const TlsClientConfig> trusting_test_root() {
  return make_tls_client_config(TlsTrust{.extra_roots_pem = {test_ca_pem()}});
}

/// The error text of one connect with `config`.
std::string connect_error(asio::io_context& io, WebSocketTransportConfig config) {
  std::string error;
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory(std::move(config));
    auto conn = co_await factory.create_transport();
    if (conn) {
      error = "connected";
      co_await conn->transport->disconnect();
    } else {
      error = conn.error().message;
    }
  }());
  return error;
}

TEST(WebSocketFactory, DefaultsDialTheServiceChatEndpoint) {
  const auto config = WebSocketTransportConfig::defaults();
  EXPECT_EQ(config.url, "wss://web.zaravuzu.net/ws/chat");
  EXPECT_EQ(config.origin, std::optional<std::string>("https://web.zaravuzu.net"));
  EXPECT_EQ(config.tls_config, nullptr);
}

TEST(WebSocketFactory, ConfigurationErrorsFailBeforeDialing) {
  asio::io_context io;
  int accepted = 0;
  WsServer server(io, ServerTls::None, [&](Conn) -> Task<void> {
    ++accepted;
    co_return;
  });
  const auto url = fmt::format("ws://127.0.0.1:{}/ws/chat", server.port());
  EXPECT_EQ(connect_error(io, {.tls_config = nullptr, .url = "", .origin = std::nullopt}).rfind("Failed to parse URL: ", 0), 0u);
  io.restart();
  EXPECT_EQ(connect_error(io, {.tls_config = nullptr, .url = url, .origin = "https://a\nb"}),
            "Invalid Origin https://a\nb: failed to parse header value");
  io.restart();
  EXPECT_EQ(connect_error(io, {.tls_config = nullptr, .url = url, .origin = std::string("x\x7f")}),
            "Invalid Origin x\x7f: failed to parse header value");
  io.restart();
  EXPECT_EQ(connect_error(io, {.tls_config = nullptr, .url = fmt::format("http://127.0.0.1:{}/", server.port()), .origin = std::nullopt})
                .rfind("WebSocket connect failed: ", 0),
            0u);
  EXPECT_EQ(accepted, 0);
}

TEST(WebSocketFactory, OriginIsSentAsConfiguredOrNotAtAll) {
  const std::optional<std::string> origins[] = {std::nullopt, std::string("https://\xc3\xa9xample\ttab")};
  for (const auto& origin : origins) {
    asio::io_context io;
    std::optional<std::string> request;
    WsServer server(io, ServerTls::None, [&](Conn c) -> Task<void> { request = co_await c->accept(); });
    EXPECT_EQ(connect_error(io, {.tls_config = nullptr, .url = fmt::format("ws://127.0.0.1:{}/p?q=1", server.port()), .origin = origin}),
              "connected");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->rfind("GET /p?q=1 HTTP/1.1\r\n", 0), 0u);
    if (origin)
      EXPECT_NE(request->find("Origin: " + *origin + "\r\n"), std::string::npos) << *request;
    else
      EXPECT_EQ(request->find("Origin"), std::string::npos) << *request;
  }
}

TEST(WebSocketFactory, UntrustedCertificateFailsTheConnect) {
  asio::io_context io;
  bool handler_ran = false;
  WsServer server(io, ServerTls::Rogue, [&](Conn) -> Task<void> {
    handler_ran = true;
    co_return;
  });
  const auto error = connect_error(io, {.tls_config = trusting_test_root(),
                                        .url = fmt::format("wss://localhost:{}/ws/chat", server.port()),
                                        .origin = std::nullopt});
  EXPECT_EQ(error.rfind("WebSocket connect failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
  EXPECT_FALSE(handler_ran);
}

TEST(WebSocketOpen, CertificateForAnotherNameFailsTheTlsStep) {
  asio::io_context io;
  WsServer server(io, ServerTls::Trusted, [&](Conn c) -> Task<void> { (void)co_await c->accept(); });
  const struct {
    const char* server_name;
    bool opens;
  } cases[] = {{"localhost", true}, {"127.0.0.1", true}, {"other.example", false}};
  for (const auto& c : cases) {
    io.restart();
    SCOPED_TRACE(c.server_name);
    run_task(io, [&]() -> Task<void> {
      asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
      socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
      auto endpoint = parse_endpoint(fmt::format("wss://localhost:{}/ws/chat", server.port()));
      ORVO_CO_ASSERT_OK(endpoint);
      OpenOptions options{.origin = std::nullopt, .tls = trusting_test_root(), .stage = nullptr};
      auto opened = co_await open_over_socket(std::move(socket), *endpoint, c.server_name, std::move(options));
      EXPECT_EQ(opened.has_value(), c.opens) << c.server_name;
      if (opened) {
        co_await opened->transport->disconnect();
      } else {
        EXPECT_EQ(opened.error().stage, OpenStage::Tls);
        EXPECT_NE(opened.error().text.find("certificate verify failed"), std::string::npos) << opened.error().text;
      }
    }());
  }
}

TEST(WebSocketFactory, RefusedUpgradeFailsWithoutEvents) {
  asio::io_context io;
  WsServer server(io, ServerTls::Trusted, [&](Conn c) -> Task<void> { (void)co_await c->reject(403); });
  const auto error = connect_error(io, {.tls_config = trusting_test_root(),
                                        .url = fmt::format("wss://localhost:{}/ws/chat", server.port()),
                                        .origin = std::nullopt});
  EXPECT_EQ(error.rfind("WebSocket connect failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("403"), std::string::npos) << error;
}

TEST(WebSocketFactory, RefusedTcpConnectFails) {
  asio::io_context io;
  std::uint16_t port = 0;
  {
    WsServer server(io, ServerTls::None, [](Conn) -> Task<void> { co_return; });
    port = server.port();
  }
  const auto error = connect_error(io, {.tls_config = nullptr, .url = fmt::format("ws://127.0.0.1:{}/", port), .origin = std::nullopt});
  EXPECT_EQ(error, "WebSocket connect failed: Connection refused");
}

TEST(WebSocketFactory, ConnectsShareOneTlsConfigurationAndResumeSessions) {
  asio::io_context io;
  WsServer server(io, ServerTls::Trusted, [&](Conn c) -> Task<void> {
    if (!co_await c->accept()) co_return;
    (void)co_await c->read();
  });
  const auto tls = trusting_test_root();
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory({.tls_config = tls, .url = fmt::format("wss://localhost:{}/ws/chat", server.port()), .origin = std::nullopt});
    for (int i = 0; i < 2; ++i) {
      auto conn = co_await factory.create_transport();
      ORVO_CO_ASSERT_OK(conn);
      // Wait for the session ticket, which TLS 1.3 sends after the handshake.
      ORVO_CO_ASSERT(co_await wait_until([&] { return tls->cached_sessions() > 0; }));
      co_await conn->transport->disconnect();
    }
  }());
  EXPECT_EQ(server.accepted(), 2);
  EXPECT_EQ(server.resumed(), 1);
}

TEST(WebSocketFactory, DefaultTlsConfigurationIsBuiltOncePerFactory) {
  asio::io_context io;
  WsServer server(io, ServerTls::Rogue, [](Conn) -> Task<void> { co_return; });
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory({.tls_config = nullptr, .url = fmt::format("wss://localhost:{}/", server.port()), .origin = std::nullopt});
    EXPECT_EQ(factory.default_tls_config(), nullptr);
    (void)co_await factory.create_transport();
    const auto first = factory.default_tls_config();
    (void)co_await factory.create_transport();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(factory.default_tls_config(), first);
  }());
}

// A server that accepts the TCP connection and then says nothing: the TLS
// handshake (wss) or the upgrade (ws) would wait for ever without the
// connect's time limit.
TEST(WebSocketFactory, SilentServerHitsTheConnectTimeLimit) {
  for (const char* scheme : {"wss", "ws"}) {
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::optional<asio::ip::tcp::socket> held;
    silent.async_accept([&](boost::system::error_code, asio::ip::tcp::socket s) { held.emplace(std::move(s)); });
    bool peer_closed = false;
    SCOPED_TRACE(scheme);
    run_task(io, [&]() -> Task<void> {
      WebSocketTransportFactory factory({.tls_config = trusting_test_root(),
                                         .url = fmt::format("{}://127.0.0.1:{}/ws/chat", scheme, silent.local_endpoint().port()),
                                         .origin = std::nullopt,
                                         .connect_time_limit = std::chrono::milliseconds(200)});
      auto conn = co_await factory.create_transport();
      ORVO_CO_ASSERT(!conn.has_value());
      EXPECT_EQ(conn.error().message, "WebSocket connect failed: timed out after 200 ms") << scheme;
      // Nothing of the abandoned connect survives: the server sees the
      // connection closed.
      ORVO_CO_ASSERT(held.has_value());
      std::array<char, 512> sink{};
      for (;;) {
        auto [ec, n] = co_await held->async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (ec) break;
      }
      peer_closed = true;
    }());
    EXPECT_TRUE(peer_closed) << scheme;
  }
}

TEST(WebSocketFactory, TimeLimitTexts) {
  EXPECT_EQ(describe_time_limit(std::chrono::milliseconds(20'000)), "20 s");
  EXPECT_EQ(describe_time_limit(std::chrono::milliseconds(150)), "150 ms");
  EXPECT_EQ(WebSocketTransportConfig::defaults().connect_time_limit, kConnectTimeLimit);
}

TEST(WebSocketEndpoint, PortsHostsAndTargets) {
  const struct {
    const char* url;
    std::uint16_t port;
    const char* host;
    const char* host_header;
    const char* target;
  } cases[] = {
      {"wss://web.zaravuzu.net/ws/chat", 443, "web.zaravuzu.net", "web.zaravuzu.net", "/ws/chat"},
      {"wss://web.zaravuzu.net:8443/ws/chat", 8443, "web.zaravuzu.net", "web.zaravuzu.net:8443", "/ws/chat"},
      {"ws://host", 80, "host", "host", "/"},
      {"ws://[::1]:9/x?y=z", 9, "::1", "[::1]:9", "/x?y=z"},
  };
  for (const auto& c : cases) {
    const auto endpoint = parse_endpoint(c.url);
    ASSERT_TRUE(endpoint.has_value()) << c.url;
    EXPECT_EQ(endpoint->port, c.port) << c.url;
    EXPECT_EQ(endpoint->host, c.host) << c.url;
    EXPECT_EQ(endpoint->host_header, c.host_header) << c.url;
    EXPECT_EQ(endpoint->target, c.target) << c.url;
  }
}

}  // namespace
}  // namespace ferrule::transports::websocket
