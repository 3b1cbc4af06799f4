// Event channel hand-over and TLS WebSocket round trips on loopback.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "ferrule/transports/websocket/tests/support/test_certs.h"
#include "ferrule/transports/websocket/tests/support/test_run.h"
#include "ferrule/transports/websocket/tests/support/ws_server.h"
#include "testkit/support/run_task.h"

namespace {

using namespace ferrule::ferrobase::transport;
using namespace ferrule::transports::websocket::testing;
using ferrule::ferrobase::support::Task;
using testkit::support::run_task;

void BM_EventChannelHandOver(benchmark::State& state) {
  asio::io_context io;
  const SharedBytes payload(ferrule::ferrobase::binary::Bytes(1024, 1));
  run_task(io, [&]() -> Task<void> {
    auto [tx, rx] = co_await make_event_channel(kEventCapacity);
    for (auto _ : state) {
      TransportEvent event = DataReceived{payload};
      (void)co_await tx.send(std::move(event));
      benchmark::DoNotOptimize(co_await rx.receive());
    }
  }());
}
BENCHMARK(BM_EventChannelHandOver);

/// One binary message to a loopback TLS server and its echo back.
void BM_TlsWebSocketEcho(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  asio::io_context io;
  WsServer server(io, ServerTls::Trusted, [](std::shared_ptr<ServerConn> c) -> Task<void> {
    if (!co_await c->accept()) co_return;
    while (auto m = co_await c->read()) {
      if (!co_await c->send(std::move(m->data), true)) co_return;
    }
  });
  const auto tls = ferrule::transports::websocket::make_tls_client_config({.extra_roots_pem = {test_ca_pem()}});
  run_task(io, [&]() -> Task<void> {
    ferrule::transports::websocket::WebSocketTransportFactory factory(
        {.tls_config = tls, .url = fmt::format("wss://localhost:{}/", server.port()), .origin = std::nullopt});
    auto conn = co_await factory.create_transport();
    if (!conn) {
      state.SkipWithError(conn.error().message.c_str());
      co_return;
    }
    (void)co_await conn->events.receive();  // Connected
    const SharedBytes payload(ferrule::ferrobase::binary::Bytes(size, 7));
    for (auto _ : state) {
      (void)co_await conn->transport->send(payload);
      benchmark::DoNotOptimize(co_await conn->events.receive());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
    co_await conn->transport->disconnect();
  }(), std::chrono::seconds(120));
}
BENCHMARK(BM_TlsWebSocketEcho)->Arg(64)->Arg(16 * 1024)->Arg(1024 * 1024);

}  // namespace
