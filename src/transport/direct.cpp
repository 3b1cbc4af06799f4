#include "src/transport/direct.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "src/transport/address_order.h"
#include "src/transport/connect_any.h"
#include "src/transport/open_websocket.h"

namespace orvo::transport {

namespace {

using ferrule::transports::websocket::OpenStage;
using Result = std::expected<TransportConnection, TransportError>;

Result failed(std::string text) { return std::unexpected(TransportError{std::move(text)}); }

bool is_v6(const TcpEndpoint& address) { return address.address().is_v6(); }

/// How far a connect got: what a time limit reports.
struct DialProgress {
  enum class Step { Resolving, Connecting, Opening };
  Step step = Step::Resolving;
  std::string context;  ///< "to {address}" once a TCP attempt has won
  std::shared_ptr<OpenStage> open_stage = std::make_shared<OpenStage>(OpenStage::Tls);
};

/// Everything of one connect that reaches the network.
struct DialPlan {
  ferrule::transports::websocket::Endpoint uri;
  std::string host;
  std::uint16_t port = 443;
  Resolver resolve;
  Connector connect;
  std::chrono::milliseconds attempt_delay;
  std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig> tls;
  std::shared_ptr<ConnectClock> clock;
};

ferrule::ferrobase::support::Task<Result> dial(DialPlan plan, std::shared_ptr<DialProgress> progress) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto resolved = co_await plan.resolve(plan.host, plan.port);
  if (!resolved) {
    plan.clock->mark(ConnectFailure::Network);
    co_return failed(fmt::format("Could not resolve {}: {}", plan.host, resolved.error().message()));
  }
  if (resolved->empty()) {
    plan.clock->mark(ConnectFailure::Network);
    co_return failed(fmt::format("{} resolved to no address", plan.host));
  }

  progress->step = DialProgress::Step::Connecting;
  auto stream = co_await connect_any(interleave_families(*resolved, is_v6), plan.connect, plan.attempt_delay);
  if (!stream) {
    plan.clock->mark(class_of(stream.error().code, ConnectFailure::Service));
    co_return failed(fmt::format("Could not reach {}: {}", plan.host, stream.error().message()));
  }

  progress->step = DialProgress::Step::Opening;
  progress->context = fmt::format("to {}", address_text(stream->address));
  auto opened = co_await open_websocket(std::move(stream->socket), std::move(plan.uri), plan.host, progress->context,
                                        std::move(plan.tls), progress->open_stage);
  if (!opened) {
    plan.clock->mark(ConnectFailure::Service);
    co_return std::unexpected(std::move(opened.error()));
  }
  plan.clock->clear();
  co_return std::move(*opened);
}

/// The error of a connect whose time limit passed during `progress`.
TransportError timed_out(const DialProgress& progress, const std::string& host, std::chrono::milliseconds limit,
                         ConnectClock& clock) {
  const auto after = fmt::format("timed out after {}", ferrule::transports::websocket::describe_time_limit(limit));
  switch (progress.step) {
    case DialProgress::Step::Resolving:
      clock.mark(ConnectFailure::Network);
      return TransportError{fmt::format("Could not resolve {}: {}", host, after)};
    case DialProgress::Step::Connecting:
      clock.mark(class_of(std::make_error_code(std::errc::timed_out), ConnectFailure::Service));
      return TransportError{fmt::format("Could not reach {}: {}", host, after)};
    case DialProgress::Step::Opening:
      break;
  }
  clock.mark(ConnectFailure::Service);
  return report_open_timeout(*progress.open_stage, progress.context, limit);
}

}  // namespace

DirectTransportFactory::DirectTransportFactory(std::string endpoint, std::shared_ptr<ConnectClock> clock,
                                               DirectOptions options)
    : endpoint_(std::move(endpoint)), clock_(std::move(clock)), options_(std::move(options)) {}

DirectTransportFactory::~DirectTransportFactory() = default;

ferrule::ferrobase::support::Task<Result> DirectTransportFactory::create_transport() {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto uri = ferrule::transports::websocket::parse_endpoint(endpoint_);
  if (!uri) co_return failed(uri.error());
  if (uri->host.empty()) {
    uri->host = std::string(ferrule::transports::websocket::kServiceWebHost);
    uri->host_header = uri->has_port ? fmt::format("{}:{}", uri->host, uri->port) : uri->host;
  }
  std::string host = uri->host;
  const std::uint16_t port = uri->has_port ? uri->port : 443;
  uri->port = port;

  DialPlan plan{
      .uri = std::move(*uri),
      .host = host,
      .port = port,
      .resolve = options_.hooks ? options_.hooks->resolve : system_resolver(),
      .connect = options_.hooks ? options_.hooks->connect : tcp_connector(),
      .attempt_delay = options_.attempt_delay,
      .tls = tls_config_of(tls_config_, options_.tls),
      .clock = clock_,
  };
  auto progress = std::make_shared<DialProgress>();
  const auto limit = options_.connect_time_limit;
  auto dialed = co_await ferrule::transports::websocket::within_time_limit(dial(std::move(plan), progress), limit);
  if (!dialed) co_return std::unexpected(timed_out(*progress, host, limit, *clock_));
  co_return std::move(*dialed);
}

}  // namespace orvo::transport
