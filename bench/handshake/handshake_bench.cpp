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
// The runner row times each of its handshakes by hand and runs one raw
// handshake after each, so both are measured under the same load;
// `of_raw` is (raw time / runner time) over the run: 0.9 means the runner
// adds about 11% to the Noise steps. Both sides' key agreements dominate.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/noise/src/handshake.h"
#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/handshake/run_handshake.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/localservice/cert_chain_builder.h"
#include "testkit/localservice/noise_responder.h"
#include "testkit/localservice/service_keys.h"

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

}  // namespace
