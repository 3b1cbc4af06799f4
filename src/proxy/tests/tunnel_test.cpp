// Proxy negotiation against scripted loopback proxies: the exact bytes sent
// and every refusal text.
#include "src/proxy/tunnel.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/transports/websocket/tests/support/test_run.h"
#include "src/proxy/proxy_transport.h"
#include "testkit/support/run_task.h"

namespace orvo::proxy {
namespace {

using ferrule::ferrobase::support::Task;
using ferrule::transports::websocket::testing::LogCapture;
using testkit::support::run_task;
using ferrule::transports::websocket::testing::wait_until;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

/// One step of a scripted proxy: read `read` bytes (or up to an empty line
/// when `read` is kUntilBlankLine), then write `write`.
struct Step {
  static constexpr std::size_t kUntilBlankLine = static_cast<std::size_t>(-1);
  std::size_t read = 0;
  std::string write;
  bool close = false;  ///< close the connection after writing
};

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

/// Runs `steps` on the first connection to a loopback listener, recording
/// what the client sent (including what arrives after the script, until the
/// client closes; `finished` is set then).
struct ScriptedProxy {
  ScriptedProxy(asio::io_context& io, std::vector<Step> script)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), steps(std::move(script)) {
    asio::co_spawn(io, serve_and_finish(), ferrule::ferrobase::support::log_stray_exception{"scripted-proxy"});
  }

  Task<void> serve_and_finish() {
    co_await serve();
    finished = true;
  }

  Task<void> serve() {
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (ec) co_return;
    std::string buffer;
    for (const auto& step : steps) {
      if (step.read == Step::kUntilBlankLine) {
        auto [read_error, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", kTuple);
        if (read_error) co_return;
        received += buffer.substr(0, n);
        buffer.erase(0, n);
      } else if (step.read > 0) {
        std::string chunk(step.read, '\0');
        auto [read_error, n] = co_await asio::async_read(socket, asio::buffer(chunk), kTuple);
        received += chunk.substr(0, n);
        if (read_error) co_return;
      }
      if (!step.write.empty()) {
        auto [write_error, n] = co_await asio::async_write(socket, asio::buffer(step.write), kTuple);
        if (write_error) co_return;
      }
      if (step.close) co_return;
    }
    // Whatever else the client sends, until it closes.
    for (;;) {
      char c[256];
      auto [read_error, n] = co_await socket.async_read_some(asio::buffer(c), kTuple);
      received.append(c, n);
      if (read_error) co_return;
    }
  }

  [[nodiscard]] std::uint16_t port() const { return acceptor.local_endpoint().port(); }

  tcp::acceptor acceptor;
  std::vector<Step> steps;
  std::string received;
  bool finished = false;
};

struct Outcome {
  std::string error;      // empty on success
  std::string after;      // first tunnelled bytes read after success
};

Outcome tunnel_through(asio::io_context& io, ScriptedProxy& proxy, ProxyConfig config, std::string host,
                       std::uint16_t port, std::size_t read_after = 0) {
  Outcome outcome;
  run_task(io, [&]() -> Task<void> {
    auto stream = co_await connect_through(config, host, port, transport::system_resolver(), transport::tcp_connector());
    if (!stream) {
      outcome.error = stream.error().message();
      co_return;
    }
    if (read_after > 0) {
      std::string after(read_after, '\0');
      auto [ec, n] = co_await asio::async_read(*stream, asio::buffer(after), kTuple);
      outcome.after = after.substr(0, n);
    }
  }());
  // The proxy has recorded everything once it has seen the connection close.
  io.restart();
  run_task(io, [&]() -> Task<void> { EXPECT_TRUE(co_await wait_until([&] { return proxy.finished; })); }());
  return outcome;
}

ProxyConfig socks(ProxyKind kind, std::uint16_t port, std::optional<std::string> user = std::nullopt,
                  std::string password = {}) {
  return ProxyConfig::make(kind, "127.0.0.1", port, std::move(user), std::move(password));
}

const std::string kHost = "web.zaravuzu.net";
const std::string kBound4 = bytes({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1f, 0x90});

TEST(Socks5Tunnel, NegotiationsAndRefusals) {
  const std::string name_request = bytes({0x05, 0x01, 0x00, 0x03, 16}) + kHost + bytes({0x01, 0xbb});
  const struct {
    const char* name;
    ProxyKind kind;
    std::optional<std::string> user;
    std::string password;
    std::string target;
    std::vector<Step> steps;
    std::string error;
    std::string sent;
  } cases[] = {
      {"no authentication, name sent", ProxyKind::Socks5h, std::nullopt, "", kHost,
       {{3, bytes({5, 0})}, {name_request.size(), kBound4}}, "", bytes({5, 1, 0}) + name_request},
      {"credentials configured, proxy needs none", ProxyKind::Socks5h, "alice", "pw", kHost,
       {{4, bytes({5, 0})}, {name_request.size(), kBound4}}, "", bytes({5, 2, 0, 2}) + name_request},
      {"credentials accepted despite version 05", ProxyKind::Socks5h, "alice", "pw", kHost,
       {{4, bytes({5, 2})}, {1 + 1 + 5 + 1 + 2, bytes({5, 0})}, {name_request.size(), kBound4}}, "",
       bytes({5, 2, 0, 2}) + bytes({1, 5}) + "alice" + bytes({2}) + "pw" + name_request},
      {"credentials rejected", ProxyKind::Socks5h, "alice", "bad", kHost,
       {{4, bytes({5, 2})}, {1 + 1 + 5 + 1 + 3, bytes({1, 1})}}, "The proxy rejected the user name or password", ""},
      {"method 02 without a user", ProxyKind::Socks5h, std::nullopt, "", kHost, {{3, bytes({5, 2})}},
       "The proxy needs a user name and password", bytes({5, 1, 0})},
      {"method FF", ProxyKind::Socks5h, std::nullopt, "", kHost, {{3, bytes({5, 0xff})}},
       "The proxy offered no usable sign-in method", ""},
      {"user name too long", ProxyKind::Socks5h, std::string(256, 'u'), "pw", kHost, {{4, bytes({5, 2})}},
       "The proxy user name or password is too long", bytes({5, 2, 0, 2})},
      {"not a SOCKS5 proxy", ProxyKind::Socks5h, std::nullopt, "", kHost, {{3, bytes({4, 0})}},
       "The proxy did not answer as a SOCKS5 proxy", ""},
      {"host refused", ProxyKind::Socks5h, std::nullopt, "", kHost,
       {{3, bytes({5, 0})}, {name_request.size(), bytes({5, 5, 0, 1})}}, "The host refused the proxy's connection", ""},
      {"unlisted reply", ProxyKind::Socks5h, std::nullopt, "", kHost,
       {{3, bytes({5, 0})}, {name_request.size(), bytes({5, 8, 0, 1})}}, "The proxy refused the connection", ""},
      {"unknown address type", ProxyKind::Socks5h, std::nullopt, "", kHost,
       {{3, bytes({5, 0})}, {name_request.size(), bytes({5, 0, 0, 5})}}, "The proxy sent an unknown address type", ""},
      {"proxy closes early", ProxyKind::Socks5h, std::nullopt, "", kHost, {{3, bytes({5}), true}}, "early eof", ""},
      {"client-side resolution sends IPv6", ProxyKind::Socks5, std::nullopt, "", "::1",
       {{3, bytes({5, 0})}, {4 + 16 + 2, bytes({5, 0, 0, 3, 4}) + "name" + bytes({0, 80})}}, "",
       bytes({5, 1, 0, 5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xbb})},
      {"client-side resolution sends IPv4", ProxyKind::Socks5, std::nullopt, "", "127.0.0.1",
       {{3, bytes({5, 0})}, {4 + 4 + 2, kBound4}}, "", bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0x01, 0xbb})},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    ScriptedProxy proxy(io, c.steps);
    const auto outcome = tunnel_through(io, proxy, socks(c.kind, proxy.port(), c.user, c.password), c.target, 443);
    EXPECT_EQ(outcome.error, c.error) << c.name;
    if (!c.sent.empty()) {
      EXPECT_EQ(proxy.received, c.sent) << c.name;
    }
  }
}

TEST(HttpTunnel, RequestsAndReplies) {
  const std::string plain_request = "CONNECT web.zaravuzu.net:443 HTTP/1.1\r\nHost: web.zaravuzu.net:443\r\n\r\n";
  const struct {
    const char* name;
    std::optional<std::string> user;
    std::string target;
    std::string reply;
    std::string error;
    std::string sent;
  } cases[] = {
      {"established", std::nullopt, kHost, "HTTP/1.1 200 Connection established\r\n\r\n", "", plain_request},
      {"credentials", "alice", kHost, "HTTP/1.0 204 No Content\r\nX: y\r\n\r\n", "",
       "CONNECT web.zaravuzu.net:443 HTTP/1.1\r\nHost: web.zaravuzu.net:443\r\n"
       "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"},
      {"IPv6 target", std::nullopt, "::1", "HTTP/1.1 200 OK\r\n\r\n", "",
       "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n"},
      {"plus sign", std::nullopt, kHost, "HTTP/1.1 +200 OK\r\n\r\n", "", ""},
      {"407", "alice", kHost, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
       "The proxy rejected the user name or password", ""},
      {"403", std::nullopt, kHost, "HTTP/1.1 403 Forbidden\r\n\r\n", "The proxy refused the tunnel (403)", ""},
      {"one word", std::nullopt, kHost, "NONSENSE\r\n\r\n", "The proxy did not answer as an HTTP proxy", ""},
      {"not a number", std::nullopt, kHost, "HTTP/1.1 2x0 OK\r\n\r\n", "The proxy did not answer as an HTTP proxy", ""},
      {"oversized", std::nullopt, kHost, "HTTP/1.1 200 OK\r\n" + std::string(8200, 'h'), "The proxy sent an oversized reply", ""},
      {"closes early", std::nullopt, kHost, "HTTP/1.1 200 OK\r\n", "early eof", ""},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    // "closes early" answers part of a header and then closes.
    const bool closes = std::string_view(c.name) == "closes early";
    ScriptedProxy proxy(io, {{Step::kUntilBlankLine, c.reply, closes}});
    auto config = ProxyConfig::make(ProxyKind::Http, "127.0.0.1", proxy.port(), c.user, c.user ? "s3cret" : "");
    const auto outcome = tunnel_through(io, proxy, config, c.target, 443);
    EXPECT_EQ(outcome.error, c.error) << c.name;
    if (!c.sent.empty()) {
      EXPECT_EQ(proxy.received, c.sent) << c.name;
    }
  }
}

TEST(HttpTunnel, BytesAfterTheReplyStayInTheStream) {
  asio::io_context io;
  ScriptedProxy proxy(io, {{Step::kUntilBlankLine, "HTTP/1.1 200 OK\r\n\r\nTLS-BYTES"}});
  const auto outcome = tunnel_through(io, proxy, ProxyConfig::make(ProxyKind::Http, "127.0.0.1", proxy.port()), kHost,
                                      443, /*read_after=*/9);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.after, "TLS-BYTES");
}

// [SECTION] the whole factory: time limit, refused and unreachable proxies

struct FactoryOutcome {
  std::string error;
  std::optional<transport::ConnectFailure> clock;
};

FactoryOutcome connect_factory(asio::io_context& io, ProxyConfig config, ProxyOptions options) {
  FactoryOutcome outcome;
  auto clock = std::make_shared<transport::ConnectClock>();
  run_task(io, [&]() -> Task<void> {
    ProxyTransportFactory factory(config, clock, options);
    auto conn = co_await factory.create_transport();
    if (!conn) outcome.error = conn.error().message;
  }());
  if (auto latest = clock->latest()) outcome.clock = latest->failure_class;
  return outcome;
}

TEST(ProxyTransport, SilentProxyHitsTheTimeLimit) {
  asio::io_context io;
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::optional<tcp::socket> held;
  silent.async_accept([&](boost::system::error_code, tcp::socket s) { held.emplace(std::move(s)); });
  const auto config = ProxyConfig::make(ProxyKind::Http, "127.0.0.1", silent.local_endpoint().port(), "alice", "s3cret");
  ProxyOptions options;
  options.time_limit = std::chrono::milliseconds(100);
  const auto outcome = connect_factory(io, config, options);
  EXPECT_EQ(outcome.error, fmt::format("The proxy http://alice:***@127.0.0.1:{} did not answer", silent.local_endpoint().port()));
  EXPECT_EQ(outcome.clock, transport::ConnectFailure::Proxy);
}

// The proxy opens the tunnel and then nothing answers through it: TLS and
// the upgrade are bounded by the connect time limit.
TEST(ProxyTransport, SilentTunnelHitsTheConnectTimeLimit) {
  const struct {
    const char* endpoint;
    const char* error;
  } cases[] = {
      {"wss://web.zaravuzu.net/ws/chat", "TLS through the proxy failed: timed out after 150 ms"},
      {"ws://web.zaravuzu.net/ws/chat", "WebSocket connect through the proxy failed: timed out after 150 ms"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    LogCapture log("orvo::transport");
    ScriptedProxy proxy(io, {{Step::kUntilBlankLine, "HTTP/1.1 200 Connection established\r\n\r\n"}});
    ProxyOptions options;
    options.connect_time_limit = std::chrono::milliseconds(150);
    options.endpoint = c.endpoint;
    const auto outcome = connect_factory(io, ProxyConfig::make(ProxyKind::Http, "127.0.0.1", proxy.port()), options);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.clock, transport::ConnectFailure::Service);
    EXPECT_EQ(log.count(std::string("warning: ") + c.error), 1);
  }
}

TEST(ProxyTransport, RefusedAndUnreachableProxies) {
  asio::io_context io;
  std::uint16_t closed_port = 0;
  {
    tcp::acceptor closing(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = closing.local_endpoint().port();
  }
  const auto config = ProxyConfig::make(ProxyKind::Socks5h, "127.0.0.1", closed_port, "alice", "s3cret");
  auto outcome = connect_factory(io, config, {});
  EXPECT_EQ(outcome.error, fmt::format("Proxy socks5h://alice:***@127.0.0.1:{}: Connection refused", closed_port));
  EXPECT_EQ(outcome.clock, transport::ConnectFailure::Proxy);
  EXPECT_EQ(outcome.error.find("s3cret"), std::string::npos);

  io.restart();
  transport::Connector unreachable = [](transport::TcpEndpoint) -> Task<std::expected<transport::TcpSocket, std::error_code>> {
    co_return std::unexpected(std::make_error_code(std::errc::network_unreachable));
  };
  ProxyOptions options;
  options.hooks = std::make_shared<const transport::detail::DirectHooks>(
      transport::detail::DirectHooks{transport::system_resolver(), unreachable});
  outcome = connect_factory(io, config, options);
  EXPECT_EQ(outcome.error.rfind(fmt::format("Proxy socks5h://alice:***@127.0.0.1:{}: ", closed_port), 0), 0u) << outcome.error;
  EXPECT_EQ(outcome.clock, transport::ConnectFailure::Network);

  io.restart();
  ScriptedProxy refusing(io, {{3, bytes({5, 0})}, {4 + 1 + 16 + 2, bytes({5, 2, 0, 1})}});
  outcome = connect_factory(io, socks(ProxyKind::Socks5h, refusing.port()), {});
  EXPECT_EQ(outcome.error, fmt::format("Proxy socks5h://127.0.0.1:{}: The proxy does not allow this connection", refusing.port()));
  EXPECT_EQ(outcome.clock, transport::ConnectFailure::Proxy);
}

}  // namespace
}  // namespace orvo::proxy
