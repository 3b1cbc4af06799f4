// handshake_bench.cpp - the cost of the full (XX) Noise handshake.
//
// Two rows in the same run:
//   BM_RawXxHandshake   the Noise steps alone, client and in-process
//                       responder: the client's state, hello, the
//                       responder's answer, the check of the server hello
//                       and its certificate chain, the client finish, the
//                       responder's check of it, the key split
//   BM_RunHandshakeXx   run_handshake end to end over an in-memory transport
//                       answered by the same responder: the login payload,
//                       the frames, the event channel and the coroutines
//                       around the same Noise steps
//   BM_ClientConnect    one login against the local test service over a
//                       real WebSocket on loopback: Client::connect (version
//                       override, transport, handshake, socket, install),
//                       then the message loop up to the moment the
//                       service's <success> reaches its handler; the
//                       service's side of the handshake runs on the same
//                       thread and is counted too
// The runner and connect rows time each of their iterations by hand and run
// one raw handshake after each, so both are measured under the same load;
// `of_raw` is (raw time / row time) over the run: 0.9 means the row adds
// about 11% to the Noise steps. Both sides' key agreements dominate.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/noise/src/handshake.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/router/stanza_router.h"
#include "ferrule/src/handshake/run_handshake.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"
#include "testkit/localservice/cert_chain_builder.h"
#include "testkit/localservice/local_service.h"
#include "testkit/localservice/noise_responder.h"
#include "testkit/localservice/service_keys.h"
#include "testkit/localservice/stanzas.h"

namespace {

namespace noise = ferrule::ferrobase::noise;
namespace transport = ferrule::ferrobase::transport;
namespace local = testkit::localservice;
using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferrobase::support::Task;

/// The service's side: its static key, its certificate chain and the
/// anchor the client trusts.
struct Service {
  local::DhKeyPair static_pair;
  local::Bytes cert_chain;
  noise::TrustAnchor anchor;

  static Service make() {
    const auto keys = local::KeySource::from_seed("handshake-bench");
    const auto authority = local::CertAuthority::create(keys);
    Service service;
    service.static_pair = keys.dh_pair("server-static");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    service.cert_chain =
        authority.build(authority.valid_chain(service.static_pair.public_key, static_cast<std::uint64_t>(now.count())));
    service.anchor = noise::TrustAnchor{authority.root_public_key(), authority.root_serial()};
    return service;
  }
};

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

/// One full handshake's Noise steps on both sides, no I/O.
void raw_xx(const Service& service, const noise::NoiseKeyPair& client_static, const noise::Bytes& payload,
            const ferrule::ferrobase::support::Clock& clock) {
  auto xx = noise::XxHandshake::create(client_static, payload, noise::kPrologue, service.anchor);
  local::NoiseResponder responder(service.static_pair, service.cert_chain);
  const auto hello = xx.client_hello();
  auto server_hello = responder.read_client_hello(hello);
  require(server_hello.has_value(), "responder refused the hello");
  auto finish = xx.read_server_hello(*server_hello, clock);
  require(finish.has_value(), "client refused the server hello");
  require(responder.read_client_finish(*finish).has_value(), "responder refused the finish");
  auto keys = std::move(xx).finish();
  require(keys.has_value(), "no keys");
  benchmark::DoNotOptimize(keys);
}

/// A transport whose far end is the responder, answering inside send.
class LoopbackTransport final : public transport::Transport {
 public:
  LoopbackTransport(const Service& service, transport::EventSender events)
      : responder_(service.static_pair, service.cert_chain), events_(std::move(events)) {}

  Task<std::expected<void, transport::TransportError>> send(SharedBytes data) override {
    const auto bytes = data.span();
    // The first frame carries the 4-byte intro; every frame its 3-byte length.
    const std::size_t skip = first_ ? 4 + 3 : 3;
    first_ = false;
    const auto payload = bytes.subspan(skip);
    if (!responder_.is_complete() && !server_hello_sent_) {
      auto answer = responder_.read_client_hello(payload);
      if (!answer) co_return std::unexpected(transport::TransportError{answer.error().reason});
      server_hello_sent_ = true;
      auto framed = noise::framing::encode_frame(*answer);
      if (!framed) co_return std::unexpected(transport::TransportError{"frame"});
      (void)events_.try_send(transport::DataReceived{SharedBytes(std::move(*framed))});
      co_return std::expected<void, transport::TransportError>{};
    }
    auto finished = responder_.read_client_finish(payload);
    if (!finished) co_return std::unexpected(transport::TransportError{finished.error().reason});
    co_return std::expected<void, transport::TransportError>{};
  }

  Task<void> disconnect() override { co_return; }

  [[nodiscard]] bool is_complete() const noexcept { return responder_.is_complete(); }

 private:
  local::NoiseResponder responder_;
  transport::EventSender events_;
  bool first_ = true;
  bool server_hello_sent_ = false;
};

Task<void> run_one(const Service* service, ferrule::handshake::HandshakeInput input, bool* completed) {
  auto [sender, receiver] = co_await transport::make_event_channel(transport::kEventCapacity);
  auto loopback = std::make_shared<LoopbackTransport>(*service, std::move(sender));
  input.transport = loopback;
  input.events = std::move(receiver);
  auto outcome = co_await ferrule::handshake::run_handshake(std::move(input));
  *completed = outcome.has_value() && loopback->is_complete();
}

const Service& service() {
  static const Service instance = Service::make();
  return instance;
}

void BM_RawXxHandshake(benchmark::State& state) {
  const auto client_static = noise::generate_keypair();
  const noise::Bytes payload(64, 0x5A);
  ferrule::ferrobase::support::SteadyClock clock;
  for (auto _ : state) raw_xx(service(), client_static, payload, clock);
}
BENCHMARK(BM_RawXxHandshake)->Unit(benchmark::kMicrosecond);

void BM_RunHandshakeXx(benchmark::State& state) {
  asio::io_context io;
  auto clock = std::make_shared<ferrule::ferrobase::support::SteadyClock>();
  ferrule::ferrobase::libsignal::core::OsRandom random;
  // An unpaired device: always the full handshake, and no chain to store.
  auto device = ferrule::ferrobase::store::device::Device::create(random, *clock);
  auto persistence = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
      nullptr, std::move(device), clock);
  auto failures = std::make_shared<ferrule::handshake::ResumeFailures>(0);
  const auto client_static = noise::generate_keypair();
  const noise::Bytes payload(64, 0x5A);

  // One info line per handshake would be measured too.
  for (const auto* target : {"ferrobase::handshake::runner", "ferrule::handshake"}) {
    ferrule::ferrobase::support::logger_for(target)->set_level(spdlog::level::warn);
  }
  double runner_seconds = 0;
  double raw_seconds = 0;
  for (auto _ : state) {
    ferrule::handshake::HandshakeInput input;
    input.persistence = persistence;
    input.resume_failures = failures;
    input.clock = clock;
    input.trust_anchor = service().anchor;
    bool completed = false;
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(io, run_one(&service(), std::move(input), &completed),
                   ferrule::ferrobase::support::log_stray_exception{"handshake bench"});
    io.restart();
    io.run();
    const auto runner_end = std::chrono::steady_clock::now();
    require(completed, "run_handshake failed");
    raw_xx(service(), client_static, payload, *clock);
    const auto raw_end = std::chrono::steady_clock::now();
    const double runner = std::chrono::duration<double>(runner_end - start).count();
    runner_seconds += runner;
    raw_seconds += std::chrono::duration<double>(raw_end - runner_end).count();
    state.SetIterationTime(runner);
  }
  if (runner_seconds > 0) state.counters["of_raw"] = raw_seconds / runner_seconds;
}
BENCHMARK(BM_RunHandshakeXx)->UseManualTime()->Unit(benchmark::kMicrosecond);

/// Marks the moment the service's <success> reaches its handler.
class SuccessMark final : public ferrule::handlers::router::StanzaHandler {
 public:
  [[nodiscard]] std::string_view tag() const override { return "success"; }
  Task<ferrule::handlers::router::HandlerOutcome> handle(std::shared_ptr<ferrule::client::Client>,
                                                          ferrule::handlers::router::NodePtr) override {
    if (reached) reached->cancel();
    co_return ferrule::handlers::router::HandlerOutcome{};
  }
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> reached;
};

/// Drives the installed connection to its end.
Task<void> drive(std::shared_ptr<ferrule::client::Client> client,
                 std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> ended) {
  (void)co_await client->read_until_disconnected();
  ended->cancel();
}

/// One connect up to the handled <success>, then (untimed, after `*timed`
/// is set) the client's own drop of that connection.
Task<void> connect_and_drop(std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<SuccessMark> mark,
                            std::chrono::steady_clock::duration* timed, bool* completed) {
  const auto executor = co_await asio::this_coro::executor;
  mark->reached = std::make_shared<ferrule::ferrobase::runtime::CancelToken>(executor);
  const auto start = std::chrono::steady_clock::now();
  auto connected = co_await client->connect();
  if (!connected) co_return;
  auto ended = std::make_shared<ferrule::ferrobase::runtime::CancelToken>(executor);
  asio::co_spawn(executor, drive(client, ended), ferrule::ferrobase::support::log_stray_exception{"connect bench"});
  auto reached = mark->reached;
  (void)co_await reached->cancelled();
  *timed = std::chrono::steady_clock::now() - start;
  *completed = true;
  co_await client->reconnect_now();
  (void)co_await ended->cancelled();
}

Task<void> connect_once(std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<SuccessMark> mark,
                        std::chrono::steady_clock::duration* timed, bool* completed, bool* finished) {
  auto step = connect_and_drop(std::move(client), std::move(mark), timed, completed);
  co_await std::move(step);
  *finished = true;
}

void BM_ClientConnect(benchmark::State& state) {
  asio::io_context io;
  asio::thread_pool blocking(1);
  ferrule::ferrobase::support::SteadyClock clock;
  auto started = local::LocalService::start(io.get_executor(), {.seed = "connect-bench", .clock = &clock});
  require(started.has_value(), "the local service did not start");
  auto local_service = std::move(*started);
  local_service->rules().on_login(local::Script().send(local::stanzas::success("", 1'767'225'600)));

  // Every line of the connect path is below warn; what a connect logs
  // would be measured too.
  for (const auto* target : {"ferrobase::handshake::runner", "ferrule::handshake", "ferrule::client::lifecycle",
                             "ferrule::client::node_io", "Client/Recv", "ferrule::version",
                             "ferrule_websocket"}) {
    ferrule::ferrobase::support::logger_for(target)->set_level(spdlog::level::warn);
  }

  ferrule::transports::websocket::WebSocketTransportConfig config;
  config.tls_config = ferrule::transports::websocket::make_tls_client_config(ferrule::transports::websocket::TlsTrust{});
  config.url = local_service->chat_url();
  ferrule::ferrobase::libsignal::core::OsRandom random;
  auto device = ferrule::ferrobase::store::device::Device::create(random, clock);
  // A paired device: the first connect is a full handshake and keeps the
  // service's chain, the later ones resume with it (IK).
  device.pn = ferrule::ferrobase::binary::Jid::parse("15551230001:3@u.zaravuzu.net").value();
  auto persistence = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
      nullptr, std::move(device), std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock));
  auto runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), clock,
                                                                           blocking.get_executor());
  auto client = ferrule::client::Client::create({
      .runtime = runtime,
      .persistence = persistence,
      .transport_factory =
          std::make_shared<ferrule::transports::websocket::WebSocketTransportFactory>(std::move(config)),
      .version_override = std::array<std::uint32_t, 3>{2, 3000, 1},
      .trust_anchor = std::make_shared<const noise::TrustAnchor>(
          noise::TrustAnchor{local_service->noise_root_key(), local_service->noise_root_serial()}),
  });
  auto mark = std::make_shared<SuccessMark>();
  require(client->stanza_router().add(mark).has_value(), "success handler");

  const auto client_static = noise::generate_keypair();
  const noise::Bytes payload(64, 0x5A);
  double connect_seconds = 0;
  double raw_seconds = 0;
  for (auto _ : state) {
    std::chrono::steady_clock::duration timed{};
    bool completed = false;
    bool finished = false;
    asio::co_spawn(io, connect_once(client, mark, &timed, &completed, &finished),
                   ferrule::ferrobase::support::log_stray_exception{"connect bench"});
    // The service keeps accepting, so the context never runs out of work.
    io.restart();
    while (!finished) io.run_one();
    require(completed, "connect did not reach the <success>");
    const auto raw_start = std::chrono::steady_clock::now();
    raw_xx(service(), client_static, payload, clock);
    const double raw = std::chrono::duration<double>(std::chrono::steady_clock::now() - raw_start).count();
    const double connect = std::chrono::duration<double>(timed).count();
    connect_seconds += connect;
    raw_seconds += raw;
    state.SetIterationTime(connect);
  }
  if (connect_seconds > 0) state.counters["of_raw"] = raw_seconds / connect_seconds;
  client->shutdown();
  local_service.reset();
  io.restart();
  io.poll();
  blocking.join();
}
BENCHMARK(BM_ClientConnect)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
