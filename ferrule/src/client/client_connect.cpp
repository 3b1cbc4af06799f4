// client_connect.cpp - one connection attempt: the previous connection's
// drain state reset, the client version and the transport side by side
// (each within its limit), the gate checks, the Noise handshake, the
// encrypted socket and the install.
#include <chrono>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/src/socket/noise_socket.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/connection_tasks.h"
#include "ferrule/src/client/lifecycle_log.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/handshake/run_handshake.h"
#include "ferrule/src/version/resolve_client_version.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
namespace runtime_ns = ferrule::ferrobase::runtime;
using ferrule::ferrobase::handshake::ConnectStep;
using ferrule::ferrobase::handshake::HandshakeError;
using ferrule::ferrobase::transport::TransportConnection;
using ferrule::ferrobase::transport::TransportError;

namespace {

/// Clears is_connecting when the attempt ends, however it ends (also when
/// the connect task is dropped: the frame is destroyed then).
class ConnectingGuard {
 public:
  explicit ConnectingGuard(std::atomic<bool>* flag) noexcept : flag_(flag) {}
  ConnectingGuard(const ConnectingGuard&) = delete;
  ConnectingGuard& operator=(const ConnectingGuard&) = delete;
  ~ConnectingGuard() { flag_->store(false); }

 private:
  std::atomic<bool>* flag_;
};

/// The version step's outcome; the error is the resolution's text with
/// its causes.
using VersionResult = std::expected<ferrule::version::VersionResolution, std::string>;
using TransportResult = std::expected<TransportConnection, TransportError>;
using HandshakeResult = std::expected<ferrule::handshake::HandshakeOutcome, HandshakeError>;

/// The whole handshake's backstop: each of its reads has its own 20 s limit,
/// but a write that never completes would otherwise hold the attempt.
constexpr Duration kHandshakeLimit = std::chrono::seconds(60);

support::Task<VersionResult> resolve_version(ferrule::version::VersionInput input) {
  if (!input.version_override && !input.http_client) {
    co_return std::unexpected(std::string("no HTTP client to fetch the client version with"));
  }
  auto resolved = co_await ferrule::version::resolve_client_version(std::move(input));
  if (!resolved) co_return std::unexpected(resolved.error().chain_text());
  co_return *resolved;
}

support::Task<TransportResult> open_transport(std::shared_ptr<TransportFactory> factory) {
  co_return co_await factory->create_transport();
}

ConnectError gate_error(GateStatus status) {
  return status == GateStatus::ShutDown ? ConnectError::shut_down() : ConnectError::paused();
}

/// The nanoseconds of the client's clock, for the socket's activity marks.
ferrule::ferrobase::socket::MonotonicClock socket_clock(std::shared_ptr<support::Clock> clock) {
  return [clock = std::move(clock)] {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock->now().time_since_epoch()).count();
    return static_cast<std::uint64_t>(ns < 0 ? 0 : ns);
  };
}

}  // namespace

support::Task<void> Client::reset_drain_for_new_connection() {
  std::shared_ptr<InboundDrain> drain;
  std::function<void(std::uint64_t)> note_interrupted;
  {
    const std::lock_guard lock(answer_hooks_lock_);
    drain = teardown_steps_.drain;
    note_interrupted = teardown_steps_.note_offline_interrupted;
  }
  auto hold = co_await drain_transition_lock_.lock();
  if (note_interrupted) note_interrupted(connection_generation());
  offline_sync_done_.store(false);
  if (drain) {
    drain->drop_buffered_offline_receipts();
    if (drain->drop_uncommitted() && signal_cache_) {
      lifecycle_log()->warn("connect: dropping unflushed Signal state along with late uncommitted drain entries");
      co_await drop_unsaved_signal_state("connect");
    }
  }
  resume_state_->reset();
}

support::Task<void> Client::abandon_transport(std::shared_ptr<Transport> transport) {
  if (!transport) co_return;
  co_await close_transport(transport_closer(std::move(transport)));
}

support::Task<std::expected<void, ConnectError>> Client::connect() {
  const auto self = shared_from_this();
  if (is_connecting_.exchange(true)) co_return std::unexpected(ConnectError::already_connected());
  const ConnectingGuard connecting(&is_connecting_);
  if (is_connected_.load()) co_return std::unexpected(ConnectError::already_connected());
  if (!transport_factory_ || !persistence_) co_return std::unexpected(ConnectError::not_activated());

  clear_last_stream_error();
  const auto seen_pause_count = pause_count_.load();
  is_logged_in_.store(false);
  connected_event_sent_.store(false);
  is_connected_.store(false);
  expected_disconnect_.store(false);

  co_await reset_drain_for_new_connection();
  flush_scope_->reopen();

  // The parallel phase: both steps run inside this task, each raced
  // against its own sleep; the phase ends when both have ended.
  lifecycle_log()->debug("Connecting WebSocket and fetching latest client version in parallel...");
  ferrule::version::VersionInput version_input{
      .version_override = version_override_,
      .persistence = persistence_,
      .http_client = http_client_,
      .clock = clock_,
      .web_origin = web_origin_,
  };
  auto version_step = runtime_ns::with_timeout(runtime_, kConnectStepLimit, resolve_version(std::move(version_input)));
  auto transport_step = runtime_ns::with_timeout(runtime_, kConnectStepLimit, open_transport(transport_factory_));
  using namespace asio::experimental::awaitable_operators;
  auto [version, opened] = co_await (std::move(version_step) && std::move(transport_step));

  // A transport that opened while the version step failed is not used;
  // it is closed in the background (bounded) rather than left open.
  std::shared_ptr<Transport> unused;
  if (opened && *opened) unused = (*opened)->transport;
  if (!version) {
    if (unused) runtime_->spawn(abandon_transport(unused), "close unused transport");
    co_return std::unexpected(ConnectError::step_timeout(kConnectStepLimit, ConnectStep::VersionFetch));
  }
  if (!*version) {
    if (unused) runtime_->spawn(abandon_transport(unused), "close unused transport");
    co_return std::unexpected(ConnectError::app_version(version->error()));
  }
  set_version_resolution(**version);
  if (!opened) co_return std::unexpected(ConnectError::step_timeout(kConnectStepLimit, ConnectStep::TransportConnect));
  if (!*opened) co_return std::unexpected(ConnectError::transport_open(opened->error().message));
  lifecycle_log()->debug("Version fetch and transport connection established.");
  auto connection = std::move(**opened);
  auto transport = connection.transport;

  if (const auto gate = connect_gate_status(seen_pause_count); gate != GateStatus::Proceed) {
    co_await abandon_transport(transport);
    co_return std::unexpected(gate_error(gate));
  }

  // The device record is read by the handshake only now, so the login
  // payload carries the version the version step has just written.
  ferrule::handshake::HandshakeInput input{
      .transport = transport,
      .events = std::move(connection.events),
      .persistence = persistence_,
      .resume_failures = resume_failures_,
      .clock = clock_,
      .trust_anchor = trust_anchor_ ? *trust_anchor_ : ferrule::ferrobase::noise::TrustAnchor::service(),
  };
  auto handshake_task = handshake_runner_ ? handshake_runner_(std::move(input))
                                          : ferrule::handshake::run_handshake(std::move(input));
  auto handshake = co_await runtime_ns::with_timeout(runtime_, kHandshakeLimit, std::move(handshake_task));
  if (!handshake || !*handshake) {
    co_await abandon_transport(transport);
    co_return std::unexpected(ConnectError::handshake(handshake ? handshake->error() : HandshakeError::timeout()));
  }
  auto outcome = std::move(**handshake);

  ferrule::ferrobase::socket::NoiseSocketOptions socket_options;
  socket_options.activity = std::shared_ptr<ConnectionActivity>(stats_, &stats_->activity);
  socket_options.clock = socket_clock(clock_);
  socket_options.observer = sent_frame_observer();
  auto socket = std::make_shared<ferrule::ferrobase::socket::NoiseSocket>(
      ferrule::ferrobase::socket::NoiseSocketRuntime{runtime_->executor(), runtime_->blocking_executor()}, transport,
      outcome.keys.send, outcome.keys.receive, std::move(socket_options));

  if (const auto gate = connect_gate_status(seen_pause_count); gate != GateStatus::Proceed) {
    socket.reset();
    co_await abandon_transport(transport);
    co_return std::unexpected(gate_error(gate));
  }

  renew_connection_stop_signal();
  logged_in_generation_.store(~std::uint64_t{0});

  auto decoder = std::make_shared<ferrule::ferrobase::noise::framing::FrameDecoder>(std::move(outcome.decoder));
  {
    auto installing = co_await install_lock_.lock();
    install_connection(transport, std::move(outcome.events), std::move(socket), std::move(decoder));
    // A shutdown or a pause that came while installing takes it all out again.
    if (const auto gate = connect_gate_status(seen_pause_count); gate != GateStatus::Proceed) {
      auto taken = take_connection();
      installing = {};
      co_await abandon_transport(std::move(taken));
      co_return std::unexpected(gate_error(gate));
    }
    is_connected_.store(true);
    connection_driven_.store(false);
  }
  socket_ready_.notify_all();
  notify_state_changed();
  co_return std::expected<void, ConnectError>{};
}

}  // namespace ferrule::client
