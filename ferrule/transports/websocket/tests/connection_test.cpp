// Connection behaviour of the WebSocket transport against loopback servers:
// events, sending, closing, limits and hostile peers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "ferrule/transports/websocket/tests/support/test_certs.h"
#include "ferrule/transports/websocket/tests/support/test_run.h"
#include "ferrule/transports/websocket/tests/support/ws_server.h"
#include "testkit/support/run_task.h"

namespace ferrule::transports::websocket {
namespace {

using namespace testing;
using namespace ferrule::ferrobase::transport;
using namespace asio::experimental::awaitable_operators;
using ferrule::ferrobase::support::Task;
using Conn = std::shared_ptr<ServerConn>;
using testkit::support::run_task;

std::shared_ptr<const TlsClientConfig> test_tls() {
  static const auto config = make_tls_client_config(TlsTrust{.extra_roots_pem = {test_ca_pem()}});
  return config;
}

WebSocketTransportConfig config_for(const WsServer& server, ServerTls tls) {
  const auto scheme = tls == ServerTls::None ? "ws" : "wss";
  return WebSocketTransportConfig{
      .tls_config = test_tls(),
      .url = fmt::format("{}://localhost:{}/ws/chat", scheme, server.port()),
      .origin = std::string(kServiceOrigin),
  };
}

SharedBytes bytes(std::string_view text) {
  return SharedBytes::copy_of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string text_of(const TransportEvent& event) {
  if (std::holds_alternative<Connected>(event)) return "connected";
  if (const auto* data = std::get_if<DataReceived>(&event)) return "data " + std::to_string(data->data.size());
  return "disconnected: " + to_string(std::get<Disconnected>(event).reason);
}

/// Every event until the channel closes.
Task<std::vector<std::string>> drain(EventReceiver& events) {
  std::vector<std::string> out;
  while (auto event = co_await events.receive()) out.push_back(text_of(*event));
  co_return out;
}

class WebSocketConnection : public ::testing::TestWithParam<ServerTls> {
 protected:
  asio::io_context io;
  LogCapture log{"ferrule_websocket"};
};

TEST_P(WebSocketConnection, CarriesBinaryMessagesBothWaysAndReportsServerClose) {
  std::optional<std::string> request;
  std::vector<ServerConn::Message> received;
  WsServer server(io, GetParam(), [&](Conn c) -> Task<void> {
    request = co_await c->accept();
    if (!request) co_return;
    EXPECT_TRUE(co_await c->send("hello", true));
    EXPECT_TRUE(co_await c->send("a text frame", false));
    EXPECT_TRUE(co_await c->ping());
    EXPECT_TRUE(co_await c->send(std::string(1023, 'x'), true));
    EXPECT_TRUE(co_await c->send(std::string(1024, 'y'), true));
    for (int i = 0; i < 2; ++i) {
      if (auto m = co_await c->read()) received.push_back(*m);
    }
    EXPECT_TRUE(co_await c->close(4000, "bye"));
  });
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory(config_for(server, GetParam()));
    auto conn = co_await factory.create_transport();
    ORVO_CO_ASSERT_OK(conn);
    auto first = co_await conn->events.receive();
    EXPECT_EQ(text_of(*first), "connected");
    auto hello = co_await conn->events.receive();
    EXPECT_EQ(std::get<DataReceived>(*hello).data.as_chars(), "hello");
    const auto small_sent = co_await conn->transport->send(bytes("abc"));
    EXPECT_TRUE(small_sent.has_value());
    // Larger than one outgoing frame: goes out fragmented, arrives whole.
    const auto big_sent = co_await conn->transport->send(SharedBytes(ferrule::ferrobase::binary::Bytes(5 * 1024 * 1024, 0x5a)));
    EXPECT_TRUE(big_sent.has_value());
    auto rest = co_await drain(conn->events);
    EXPECT_EQ(rest, (std::vector<std::string>{"data 1023", "data 1024",
                                              "disconnected: server close frame (code 4000: bye)"}));
  }());
  ASSERT_TRUE(request.has_value());
  EXPECT_NE(request->find(fmt::format("Host: localhost:{}\r\n", server.port())), std::string::npos) << *request;
  EXPECT_NE(request->find("Origin: https://web.zaravuzu.net\r\n"), std::string::npos);
  EXPECT_NE(request->find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
  EXPECT_EQ(request->find("User-Agent"), std::string::npos);
  EXPECT_EQ(request->rfind("GET /ws/chat HTTP/1.1\r\n", 0), 0u);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].data, "abc");
  EXPECT_TRUE(received[0].binary);
  EXPECT_EQ(received[1].data, std::string(5 * 1024 * 1024, 0x5a));
  EXPECT_EQ(log.count("debug: Received close frame: server close frame (code 4000: bye)"), 1);
  EXPECT_EQ(log.count("debug: --> Sending 3 bytes"), 1);
  EXPECT_EQ(log.count("debug: <-- Received WebSocket data: 5 bytes"), 1);
}

TEST_P(WebSocketConnection, EmptyCloseFrameGivesCode1005) {
  WsServer server(io, GetParam(), [&](Conn c) -> Task<void> {
    if (!co_await c->accept()) co_return;
    EXPECT_TRUE(co_await c->close(std::nullopt, ""));
  });
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory(config_for(server, GetParam()));
    auto conn = co_await factory.create_transport();
    ORVO_CO_ASSERT_OK(conn);
    const auto events = co_await drain(conn->events);
    EXPECT_EQ(events, (std::vector<std::string>{"connected", "disconnected: server close frame (code 1005)"}));
  }());
}

TEST_P(WebSocketConnection, DisconnectClosesNormallyAndRefusesLaterSends) {
  std::optional<std::uint16_t> close_code;
  std::vector<std::string> before_close;
  WsServer server(io, GetParam(), [&](Conn c) -> Task<void> {
    if (!co_await c->accept()) co_return;
    while (auto m = co_await c->read()) before_close.push_back(m->data);
    close_code = c->close_code();
  });
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory(config_for(server, GetParam()));
    auto conn = co_await factory.create_transport();
    ORVO_CO_ASSERT_OK(conn);
    auto transport = conn->transport;
    // A long send in progress while another task disconnects: the message
    // goes out whole, then the close frame.
    const auto big = SharedBytes(ferrule::ferrobase::binary::Bytes(3 * 1024 * 1024, 1));
    auto sent = co_await (transport->send(big) && transport->disconnect());
    EXPECT_TRUE(sent.has_value());
    auto after = co_await transport->send(bytes("late"));
    EXPECT_FALSE(after.has_value());
    if (!after) {
      EXPECT_EQ(after.error().message, "Socket is closed");
    }
    co_await transport->disconnect();  // second call returns at once
    const auto events = co_await drain(conn->events);
    EXPECT_EQ(events, (std::vector<std::string>{"connected", "disconnected: unknown"}));
    EXPECT_TRUE(co_await wait_until([&] { return close_code.has_value(); }));
  }());
  EXPECT_EQ(before_close, std::vector<std::string>{std::string(3 * 1024 * 1024, 1)});
  EXPECT_EQ(close_code, std::optional<std::uint16_t>(1000));
}

TEST_P(WebSocketConnection, ReleasingTheTransportEndsTheLoopWithoutCloseFrame) {
  bool read_ended = false;
  std::optional<std::uint16_t> close_code;
  WsServer server(io, GetParam(), [&](Conn c) -> Task<void> {
    if (!co_await c->accept()) co_return;
    (void)co_await c->read();
    read_ended = true;
    close_code = c->close_code();
  });
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory(config_for(server, GetParam()));
    auto conn = co_await factory.create_transport();
    ORVO_CO_ASSERT_OK(conn);
    conn->transport.reset();
    const auto events = co_await drain(conn->events);
    EXPECT_EQ(events, (std::vector<std::string>{"connected", "disconnected: unknown"}));
    EXPECT_TRUE(co_await wait_until([&] { return read_ended; }));
  }());
  EXPECT_TRUE(read_ended);
  EXPECT_FALSE(close_code.has_value());
}

TEST_P(WebSocketConnection, FullEventChannelStopsReadingAndDisconnectStillEndsTheLoop) {
  constexpr int kSent = 200;
  const std::string received_line = "debug: <-- Received WebSocket data: 100 bytes";
  WsServer server(io, GetParam(), [&](Conn c) -> Task<void> {
    if (!co_await c->accept()) co_return;
    for (int i = 0; i < kSent; ++i) {
      if (!co_await c->send(std::string(100, 'm'), true)) co_return;
    }
    (void)co_await c->read();
  });
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory(config_for(server, GetParam()));
    auto conn = co_await factory.create_transport();
    ORVO_CO_ASSERT_OK(conn);
    // Nobody reads: Connected and 63 messages fill the 64 places, and the
    // loop waits with the 64th message in hand instead of reading on.
    const auto capacity = static_cast<int>(ferrule::ferrobase::transport::kEventCapacity);
    ORVO_CO_ASSERT(co_await wait_until([&] { return log.count(received_line) >= capacity; }));
    co_await conn->transport->disconnect();
    const auto events = co_await drain(conn->events);
    EXPECT_EQ(events.size(), static_cast<std::size_t>(capacity) + 1) << events.back() << " " << log.count(received_line);
    ORVO_CO_ASSERT(events.size() == static_cast<std::size_t>(capacity) + 1);
    EXPECT_EQ(events.front(), "connected");
    EXPECT_EQ(events[1], "data 100");
    EXPECT_EQ(events.back(), "disconnected: unknown");
    // The message in hand was dropped, and nothing more was read.
    EXPECT_EQ(log.count(received_line), capacity);
  }());
}

TEST_P(WebSocketConnection, DroppedReceiverEndsTheLoopWithOneWarning) {
  WsServer server(io, GetParam(), [&](Conn c) -> Task<void> {
    if (!co_await c->accept()) co_return;
    for (int i = 0; i < 5; ++i) co_await c->send("x", true);
    (void)co_await c->read();
  });
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory(config_for(server, GetParam()));
    auto conn = co_await factory.create_transport();
    ORVO_CO_ASSERT_OK(conn);
    conn->events.close();
    EXPECT_TRUE(co_await wait_until([&] { return log.count("warning: Event receiver dropped") > 0; }));
    co_await conn->transport->disconnect();
  }());
  EXPECT_EQ(log.count("warning: Event receiver dropped"), 1);
}

TEST_P(WebSocketConnection, HostilePeersEndWithReadErrors) {
  const struct {
    const char* name;
    std::string raw;
    const char* expected_prefix;
  } cases[] = {
      // A binary frame header announcing 2^40 bytes: over the 64 MiB limit.
      {"oversized", std::string("\x82\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10), "disconnected: read error: "},
      {"garbage", "HELLO, this is no WebSocket frame", "disconnected: read error: "},
  };
  for (const auto& c : cases) {
    asio::io_context local;
    WsServer server(local, GetParam(), [&](Conn conn) -> Task<void> {
      if (!co_await conn->accept()) co_return;
      (void)co_await conn->write_raw(c.raw);
      (void)co_await conn->read();
    });
    SCOPED_TRACE(c.name);
    run_task(local, [&]() -> Task<void> {
      WebSocketTransportFactory factory(config_for(server, GetParam()));
      auto conn = co_await factory.create_transport();
      ORVO_CO_ASSERT_OK(conn);
      const auto events = co_await drain(conn->events);
      EXPECT_EQ(events.size(), 2u) << c.name;
      EXPECT_EQ(events.back().rfind(c.expected_prefix, 0), 0u) << c.name << ": " << events.back();
    }());
  }
}

TEST_P(WebSocketConnection, PeerVanishingMidMessage) {
  WsServer server(io, GetParam(), [&](Conn c) -> Task<void> {
    if (!co_await c->accept()) co_return;
    (void)co_await c->write_raw(std::string("\x82\x7e\x03\xe8", 4) + std::string(10, 'p'));  // 1000 bytes announced
    c->drop();
  });
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory(config_for(server, GetParam()));
    auto conn = co_await factory.create_transport();
    ORVO_CO_ASSERT_OK(conn);
    const auto events = co_await drain(conn->events);
    ORVO_CO_ASSERT(events.size() == 2u);
    // Without TLS a plain end of the TCP stream; with TLS a truncated stream.
    if (GetParam() == ServerTls::None)
      EXPECT_EQ(events.back(), "disconnected: stream ended (EOF)");
    else
      EXPECT_EQ(events.back().rfind("disconnected: read error: ", 0), 0u) << events.back();
  }());
}

TEST_P(WebSocketConnection, LargestIncomingMessageIsAccepted) {
  constexpr std::size_t kLargest = 64 * 1024 * 1024;
  WsServer server(io, GetParam(), [&](Conn c) -> Task<void> {
    if (!co_await c->accept()) co_return;
    EXPECT_TRUE(co_await c->send(std::string(kLargest, 'L'), true));
    (void)co_await c->send(std::string(kLargest + 1, 'L'), true);
    (void)co_await c->read();
  });
  run_task(io, [&]() -> Task<void> {
    WebSocketTransportFactory factory(config_for(server, GetParam()));
    auto conn = co_await factory.create_transport();
    ORVO_CO_ASSERT_OK(conn);
    const auto events = co_await drain(conn->events);
    ORVO_CO_ASSERT(events.size() == 3u);
    EXPECT_EQ(events[1], "data " + std::to_string(kLargest));
    EXPECT_EQ(events[2].rfind("disconnected: read error: ", 0), 0u) << events[2];
  }());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebSocketConnection, ::testing::Values(ServerTls::None, ServerTls::Trusted),
                         [](const ::testing::TestParamInfo<ServerTls>& param) { return param.param == ServerTls::None ? "Plain" : "Tls"; });

}  // namespace
}  // namespace ferrule::transports::websocket
