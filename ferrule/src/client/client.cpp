// client.cpp - the client's ids, connection seam, delivery of answers to
// their waiters, and frame writes.
#include "ferrule/src/client/client.h"

#include <random>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/encoder.h"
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

std::string_view id_of(const Node& node) {
  const auto* value = node.attrs.find("id");
  if (value == nullptr || value->string() == nullptr) return {};
  return value->string()->view();
}

std::string_view type_of(const Node& node) {
  const auto* value = node.attrs.find("type");
  if (value == nullptr || value->string() == nullptr) return {};
  return value->string()->view();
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
      events_(std::move(options.events)),
      persistence_(std::move(options.persistence)),
      store_(std::move(options.store)),
      signal_cache_(std::move(options.signal_cache)),
      ab_props_(std::move(options.ab_props)),
      clock_(options.clock ? std::move(options.clock) : default_clock(runtime_)),
      sent_message_retention_(options.sent_message_retention),
      ab_props_fetch_enabled_(options.ab_props_fetch_enabled),
      msg_secret_policy_(options.msg_secret_policy),
      upkeep_hooks_(std::move(options.upkeep_hooks)),
      upkeep_schedule_(clock_->now()),
      connection_token_(std::make_shared<CancelToken>(runtime_->executor())),
      run_token_(std::make_shared<CancelToken>(runtime_->executor())) {
  const auto bytes = options.id_prefix_bytes.value_or(random_prefix_bytes());
  id_prefix_ = fmt::format("{}.{}", bytes[0], bytes[1]);
}

std::string Client::generate_request_id() {
  return fmt::format("{}-{}", id_prefix_, next_id_.fetch_add(1));
}

void Client::attach_connection(std::shared_ptr<FrameSink> sink, TransportCloser closer) {
  auto token = std::make_shared<CancelToken>(runtime_->executor());
  {
    const std::lock_guard lock(lock_);
    connection_token_ = std::move(token);
    sink_ = std::move(sink);
    closer_ = std::move(closer);
  }
  activity_.note_inbound(clock_->now());
  flush_scope_->reopen();
  connected_.store(true);
  notify_connection_state();
}

void Client::cancel_connection_tasks() {
  const std::lock_guard lock(lock_);
  connection_token_->cancel();
}

std::shared_ptr<CancelToken> Client::connection_token() const {
  const std::lock_guard lock(lock_);
  return connection_token_;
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
  activity_.reset();
  connected_.store(false);
  notify_connection_state();
  if (!orphans.empty()) {
    support::logger_for("ferrule::client::lifecycle")
        ->debug("Dropping {} orphaned IQ response waiter(s) on disconnect", orphans.size());
  }
  // Dropping the orphans closes their channels: their requests end now.
}

void Client::disconnect() {
  support::logger_for("ferrule::client::lifecycle")->info("Disconnecting client intentionally.");
  running_.store(false);
  expected_disconnect_.store(true);
  run_token()->cancel();
  shutdown_->fire();
  notify_connection_state();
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

std::shared_ptr<CancelToken> Client::run_token() const {
  const std::lock_guard lock(lock_);
  return run_token_;
}

bool Client::deliver_response(NodePtr node) {
  const auto tag = node->tag.view();
  const bool is_iq = tag == "iq";
  if (!is_iq && tag != "ack") return false;
  const auto id = id_of(*node);
  if (id.empty()) return false;
  std::optional<ResponseWaiter> waiter;
  {
    const std::lock_guard lock(waiters_->mutex);
    waiter = waiters_->waiters.remove(id);
  }
  if (!waiter) {
    if (is_iq && (type_of(*node) == "result" || type_of(*node) == "error")) {
      support::logger_for("ferrule::handlers::iq")
          ->debug("Received late IQ response (waiter already removed): {}", id);
    }
    return false;
  }
  // The entry is out of the table before the node is handed over, so a
  // waiter is served at most once.
  const auto log = support::logger_for("ferrule::client::node_io");
  std::visit(
      [&](auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ResponseWaiter::Response>) {
          if (!kind.sender.send(std::move(node))) return;
          if (is_iq) {
            log->warn("Failed to send IQ response to waiter. Receiver was likely dropped.");
          } else {
            log->warn("Failed to send ACK response to waiter for ID {}", id);
          }
        } else if constexpr (std::is_same_v<Kind, ResponseWaiter::PhashCheck>) {
          if (is_iq) {
            log->warn("IQ id collided with a pending phash waiter; dropping the phash check");
          } else {
            kind.check(std::move(node));
          }
        } else {
          if (is_iq) {
            kind.callback(std::move(node));
          } else {
            log->warn("ack id collided with a pending streaming IQ waiter; dropping the waiter");
          }
        }
      },
      waiter->kind);
  return true;
}

support::Task<std::expected<void, ClientError>> Client::send_frame(SharedBytes plaintext) {
  std::shared_ptr<FrameSink> sink;
  {
    const std::lock_guard lock(lock_);
    sink = sink_;
  }
  if (!sink) co_return std::unexpected(ClientError::not_connected());
  co_return co_await sink->send_frame(std::move(plaintext));
}

support::Task<std::expected<void, ClientError>> Client::send_stanza(Node node) {
  auto encoded = ferrule::ferrobase::binary::encoder::marshal(node);
  if (!encoded) {
    co_return std::unexpected(ClientError::internal(
        request::GeneralError::context("failed to marshal a stanza", std::move(encoded).error())));
  }
  SharedBytes frame(std::move(*encoded));
  co_return co_await send_frame(std::move(frame));
}

}  // namespace ferrule::client
