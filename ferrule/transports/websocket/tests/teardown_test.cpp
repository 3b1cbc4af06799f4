// Tearing a connection down in every order a user of the library can reach:
// the connection released before or after its io_context, the io_context
// stopped with handlers pending, a close or a send still in flight. None of
// them may touch an io_context that is gone (run under ASan to see it).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "ferrule/transports/websocket/tests/support/test_certs.h"
#include "ferrule/transports/websocket/tests/support/ws_server.h"
#include "testkit/support/run_task.h"

namespace ferrule::transports::websocket {
namespace {

using namespace testing;
using namespace ferrule::ferrobase::transport;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;

/// One step of a tear-down.
enum class Step {
  StopContext,        ///< io_context::stop() with the frame loop still pending
  Disconnect,         ///< disconnect() runs to its end; the close handshake is left in flight
  StartSendAndClose,  ///< a long send and a disconnect from another task, both left in flight
  DestroyContext,     ///< the server and the io_context go
  UseAfterContext,    ///< send and disconnect on a new io_context: refused, no crash
  DropEvents,         ///< the event receiver goes
  DropConnection,     ///< the transport and the event receiver go
};

struct TeardownCase {
  const char* name;
  std::vector<Step> steps;
};

std::shared_ptr<const TlsClientConfig> teardown_test_tls() {
  static const auto config = make_tls_client_config(TlsTrust{.extra_roots_pem = {test_ca_pem()}});
  return config;
}

class ConnectionTeardown : public ::testing::TestWithParam<ServerTls> {
 protected:
  /// Connects to a server that reads until the client goes.
  void connect() {
    io_ = std::make_unique<asio::io_context>();
    server_ = std::make_unique<WsServer>(*io_, GetParam(), [](std::shared_ptr<ServerConn> c) -> Task<void> {
      if (!co_await c->accept()) co_return;
      while (co_await c->read()) {
      }
    });
    const auto scheme = GetParam() == ServerTls::None ? "ws" : "wss";
    WebSocketTransportFactory factory(WebSocketTransportConfig{
        .tls_config = teardown_test_tls(),
        .url = fmt::format("{}://localhost:{}/ws/chat", scheme, server_->port()),
        .origin = std::string(kServiceOrigin),
    });
    auto connected = run_task(*io_, factory.create_transport());
    ASSERT_TRUE(connected.has_value()) << connected.error().message;
    connection_.emplace(std::move(*connected));
    // The frame loop is running and reading when the tear-down starts.
    auto first = run_task(*io_, connection_->events.receive());
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(std::holds_alternative<Connected>(*first));
  }

  void run(Step step) {
    switch (step) {
      case Step::StopContext:
        io_->stop();
        return;
      case Step::Disconnect:
        run_task(*io_, connection_->transport->disconnect());
        return;
      case Step::StartSendAndClose: {
        auto transport = connection_->transport;
        asio::co_spawn(*io_, send_big(transport), ferrule::ferrobase::support::log_stray_exception{"teardown-send"});
        asio::co_spawn(*io_, transport->disconnect(), ferrule::ferrobase::support::log_stray_exception{"teardown-close"});
        // Far enough for both to be waiting on the network or on each other.
        for (int i = 0; i < 8; ++i) (void)io_->poll_one();
        return;
      }
      case Step::DestroyContext:
        server_.reset();
        io_.reset();
        return;
      case Step::UseAfterContext: {
        asio::io_context other;
        const auto sent = run_task(other, connection_->transport->send(SharedBytes::copy_of({})));
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().message, "Socket is closed");
        run_task(other, connection_->transport->disconnect());
        return;
      }
      case Step::DropEvents:
        connection_->events.close();
        return;
      case Step::DropConnection:
        connection_.reset();
        return;
    }
  }

  static Task<void> send_big(std::shared_ptr<Transport> transport) {
    (void)co_await transport->send(SharedBytes(ferrule::ferrobase::binary::Bytes(8 * 1024 * 1024, 7)));
  }

  // Declared first so that, by default, it outlives what runs on it.
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<WsServer> server_;
  std::optional<TransportConnection> connection_;
};

TEST_P(ConnectionTeardown, EveryOrderIsSafe) {
  const TeardownCase cases[] = {
      {"connection outlives its context", {Step::DestroyContext, Step::DropConnection}},
      {"connection goes before its context", {Step::DropConnection, Step::DestroyContext}},
      {"stopped, connection goes, context goes", {Step::StopContext, Step::DropConnection, Step::DestroyContext}},
      {"stopped, context goes, connection goes", {Step::StopContext, Step::DestroyContext, Step::DropConnection}},
      {"closing when the context goes", {Step::Disconnect, Step::DestroyContext, Step::DropConnection}},
      {"send and close in flight when the context goes",
       {Step::StartSendAndClose, Step::DestroyContext, Step::DropConnection}},
      {"send and close in flight, stopped, connection goes first",
       {Step::StartSendAndClose, Step::StopContext, Step::DropConnection, Step::DestroyContext}},
      {"events dropped, transport outlives the context",
       {Step::DropEvents, Step::DestroyContext, Step::DropConnection}},
      {"transport used after its context went",
       {Step::DestroyContext, Step::UseAfterContext, Step::DropConnection}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    if (HasFatalFailure()) return;
    for (const auto step : c.steps) {
      run(step);
      if (HasFatalFailure()) return;
    }
    EXPECT_FALSE(connection_.has_value());
    server_.reset();
    io_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionTeardown, ::testing::Values(ServerTls::None, ServerTls::Trusted),
                         [](const ::testing::TestParamInfo<ServerTls>& param) {
                           return param.param == ServerTls::None ? "Plain" : "Tls";
                         });

}  // namespace
}  // namespace ferrule::transports::websocket
