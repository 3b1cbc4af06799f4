#include "src/transport/direct.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "src/transport/connect_any.h"
#include "src/transport/open_websocket.h"

namespace orvo::transport {

namespace {
using Result = std::expected<TransportConnection, TransportError>;

Result failed(std::string text) { return std::unexpected(TransportError{std::move(text)}); }

bool is_v6(const TcpEndpoint& address) { return address.address().is_v6(); }
}  // namespace

DirectTransportFactory::DirectTransportFactory(std::string endpoint, std::shared_ptr<ConnectClock> clock,
                                               DirectOptions options)
    : endpoint_(std::move(endpoint)), clock_(std::move(clock)), options_(std::move(options)) {}

DirectTransportFactory::~DirectTransportFactory() = default;

ferrule_support::Task<Result> DirectTransportFactory::create_transport() {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto uri = ferrule_websocket::detail::parse_endpoint(endpoint_);
  if (!uri) co_return failed(uri.error());
  if (uri->host.empty()) {
    uri->host = std::string(ferrule_websocket::kServiceWebHost);
    uri->host_header = uri->has_port ? fmt::format("{}:{}", uri->host, uri->port) : uri->host;
  }
  const std::string host = uri->host;
  const std::uint16_t port = uri->has_port ? uri->port : 443;
  uri->port = port;

  const auto resolve = options_.hooks ? options_.hooks->resolve : system_resolver();
  const auto connect = options_.hooks ? options_.hooks->connect : tcp_connector();
  auto resolved = co_await resolve(host, port);
  if (!resolved) {
    clock_->mark(ConnectFailure::Network);
    co_return failed(fmt::format("Could not resolve {}: {}", host, resolved.error().message()));
  }
  if (resolved->empty()) {
    clock_->mark(ConnectFailure::Network);
    co_return failed(fmt::format("{} resolved to no address", host));
  }

  auto stream = co_await connect_any(interleave_families(*resolved, is_v6), connect, options_.attempt_delay);
  if (!stream) {
    clock_->mark(class_of(stream.error().kind, ConnectFailure::Service));
    co_return failed(fmt::format("Could not reach {}: {}", host, stream.error().text));
  }
  const auto context = fmt::format("to {}", address_text(stream->address));
  auto tls = tls_config_of(tls_config_, options_.tls);
  auto opened = co_await open_websocket(std::move(stream->socket), std::move(*uri), host, context, std::move(tls));
  if (!opened) {
    clock_->mark(ConnectFailure::Service);
    co_return std::unexpected(std::move(opened.error()));
  }
  clock_->clear();
  co_return std::move(*opened);
}

}  // namespace orvo::transport
