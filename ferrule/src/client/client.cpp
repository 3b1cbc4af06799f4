// client.cpp - the client's ids, connection seam, delivery of answers to
// their waiters, and frame writes.
#include "ferrule/src/client/client.h"

#include <random>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/src/socket/socket_error.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/flush_scope/flush_scope.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;

namespace {

std::array<std::uint8_t, 2> random_prefix_bytes() {
  std::random_device source;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  return {static_cast<std::uint8_t>(byte(source)), static_cast<std::uint8_t>(byte(source))};
}

/// The runtime's own clock when it has one (shared by aliasing the runtime,
/// which holds it), else the real clock.
std::shared_ptr<support::Clock> default_clock(const std::shared_ptr<AsyncRuntime>& runtime) {
  if (auto* asio_runtime = dynamic_cast<ferrule::ferrobase::runtime::AsioRuntime*>(runtime.get())) {
    return std::shared_ptr<support::Clock>(runtime, &asio_runtime->clock());
  }
  return std::make_shared<support::SteadyClock>();
}

}  // namespace

std::shared_ptr<Client> Client::create(ClientOptions options) {
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

Client::Client(ClientOptions options)
    : runtime_(std::move(options.runtime)),
      waiters_(std::make_shared<WaiterTable>()),
      flush_scope_(ferrule::flush_scope::FlushScope::create(runtime_->executor())),
      disconnect_steps_(std::move(options.disconnect_steps)),
      shutdown_(std::make_shared<ferrule::ferrobase::runtime::Event>(runtime_->executor())),
      state_changed_(runtime_->executor()),
      pause_changed_(runtime_->executor()),
      connected_changed_(runtime_->executor()),
      socket_ready_(runtime_->executor()),
      events_(std::move(options.events)),
      persistence_(std::move(options.persistence)),
      store_(std::move(options.store)),
      signal_cache_(std::move(options.signal_cache)),
      ab_props_(std::move(options.ab_props)),
      clock_(options.clock ? std::move(options.clock) : default_clock(runtime_)),
      transport_factory_(std::move(options.transport_factory)),
      http_client_(std::move(options.http_client)),
      version_override_(options.version_override),
      web_origin_(std::move(options.web_origin)),
      trust_anchor_(std::move(options.trust_anchor)),
      handshake_runner_(std::move(options.handshake_runner)),
      start_keepalive_(std::move(options.start_keepalive)),
      sent_message_retention_(options.sent_message_retention),
      ab_props_fetch_enabled_(options.ab_props_fetch_enabled),
      msg_secret_policy_(options.msg_secret_policy),
      upkeep_hooks_(std::move(options.upkeep_hooks)),
      upkeep_schedule_(clock_->now()),
      connection_stop_signal_(std::make_shared<CancelToken>(runtime_->executor())) {
  const auto bytes = options.id_prefix_bytes.value_or(random_prefix_bytes());
  id_prefix_ = fmt::format("{}.{}", bytes[0], bytes[1]);
}

std::string Client::generate_request_id() {
  return fmt::format("{}-{}", id_prefix_, next_id_.fetch_add(1));
}

void Client::attach_connection(std::shared_ptr<FrameSink> sink, TransportCloser closer) {
  renew_connection_stop_signal();
  {
    const std::lock_guard lock(lock_);
    sink_ = std::move(sink);
    closer_ = std::move(closer);
  }
  activity().note_inbound(clock_->now());
  flush_scope_->reopen();
  is_connected_.store(true);
  notify_state_changed();
}

void Client::connection_ended() {
  cancel_connection_tasks();
  std::shared_ptr<FrameSink> sink;
  {
    const std::lock_guard lock(lock_);
    sink = std::move(sink_);
  }
  std::vector<ResponseWaiter> orphans;
  {
    const std::lock_guard lock(waiters_->mutex);
    orphans = waiters_->waiters.take_all();
  }
  activity().reset();
  is_connected_.store(false);
  notify_state_changed();
  if (!orphans.empty()) {
    support::logger_for("ferrule::client::lifecycle")
        ->debug("Dropping {} orphaned IQ response waiter(s) on disconnect", orphans.size());
  }
  // Dropping the orphans closes their channels: their requests end now.
}

void Client::disconnect() {
  support::logger_for("ferrule::client::lifecycle")->info("Disconnecting client intentionally.");
  is_running_.store(false);
  expected_disconnect_.store(true);
  shutdown_->fire();
  notify_state_changed();
  flush_scope_->close();
  cancel_connection_tasks();
  if (auto closer = take_closer()) {
    runtime_->spawn(close_transport(std::move(closer)), "close transport");
  }
  connection_ended();
}

TransportCloser Client::take_closer() {
  const std::lock_guard lock(lock_);
  return std::exchange(closer_, TransportCloser{});
}

namespace {

// [SECTION] sending
ClientError marshal_failure(ferrule::ferrobase::binary::BinaryError error) {
  return ClientError::socket(ferrule::ferrobase::socket::SocketError::marshal(std::move(error)));
}

}  // namespace

support::Task<std::expected<void, ClientError>> Client::send_frame(SharedBytes plaintext) {
  // [SECTION] sending: a marshalled node is the format byte 0 and at least
  // one byte of node; anything else is refused before the connection is
  // touched.
  const auto bytes = plaintext.span();
  if (bytes.empty()) co_return std::unexpected(marshal_failure(ferrule::ferrobase::binary::BinaryError::empty_data()));
  if (bytes[0] != 0) {
    co_return std::unexpected(
        marshal_failure(ferrule::ferrobase::binary::BinaryError::unexpected_format_byte(bytes[0])));
  }
  if (bytes.size() == 1) co_return std::unexpected(marshal_failure(ferrule::ferrobase::binary::BinaryError::empty_data()));
  std::shared_ptr<FrameSink> sink;
  {
    const std::lock_guard lock(lock_);
    sink = sink_;
  }
  if (!sink) co_return std::unexpected(ClientError::not_connected());
  co_return co_await sink->send_frame(std::move(plaintext));
}

support::Task<std::expected<void, ClientError>> Client::send_stanza(Node node) {
  auto prepared = prepare_outgoing_node(node);
  if (!prepared) co_return std::unexpected(std::move(prepared).error());
  co_return co_await send_frame(std::move(*prepared));
}

}  // namespace ferrule::client
