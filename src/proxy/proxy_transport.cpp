#include "src/proxy/proxy_transport.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "src/proxy/tunnel.h"
#include "src/transport/open_websocket.h"

namespace orvo::proxy {

namespace {
using ferrule::ferrobase::transport::TransportConnection;
using ferrule::ferrobase::transport::TransportError;
using transport::ConnectFailure;
using ConnectResult = std::expected<TransportConnection, TransportError>;
}  // namespace

ProxyTransportFactory::ProxyTransportFactory(ProxyConfig proxy_config, std::shared_ptr<transport::ConnectClock> clock,
                                             ProxyOptions options)
    : proxy_config_(std::move(proxy_config)), clock_(std::move(clock)), options_(std::move(options)) {}

ProxyTransportFactory::~ProxyTransportFactory() = default;

ferrule::ferrobase::support::Task<ConnectResult> ProxyTransportFactory::create_transport() {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto uri = ferrule::transports::websocket::parse_endpoint(options_.endpoint);
  if (!uri) co_return std::unexpected(TransportError{uri.error()});
  const std::string host = uri->host;
  const std::uint16_t port = uri->has_port ? uri->port : 443;
  const auto named = url_with_credentials(proxy_config_);

  const auto resolve = options_.hooks ? options_.hooks->resolve : transport::system_resolver();
  const auto connect = options_.hooks ? options_.hooks->connect : transport::tcp_connector();
  // The tunnel's limit covers name resolution, the TCP connection and the
  // negotiation; a tunnel that opens in the same pass of the event loop as
  // the limit passes is kept.
  auto tunnel = co_await ferrule::transports::websocket::within_time_limit(connect_through(proxy_config_, host, port, resolve, connect),
                                                              options_.time_limit);
  if (!tunnel) {
    clock_->mark(ConnectFailure::Proxy);
    co_return std::unexpected(TransportError{fmt::format("The proxy {} did not answer", named)});
  }
  if (!*tunnel) {
    clock_->mark(transport::class_of(tunnel->error().code, ConnectFailure::Proxy));
    co_return std::unexpected(TransportError{fmt::format("Proxy {}: {}", named, tunnel->error().message())});
  }

  // TLS and the upgrade through the tunnel have a limit of their own.
  constexpr std::string_view kContext = "through the proxy";
  auto tls = transport::tls_config_of(tls_config_, options_.tls);
  auto stage = std::make_shared<ferrule::transports::websocket::OpenStage>(ferrule::transports::websocket::OpenStage::Tls);
  auto opened = co_await ferrule::transports::websocket::within_time_limit(
      transport::open_websocket(std::move(**tunnel), std::move(*uri), host, std::string(kContext), std::move(tls),
                                stage),
      options_.connect_time_limit);
  if (!opened) {
    clock_->mark(ConnectFailure::Service);
    co_return std::unexpected(transport::report_open_timeout(*stage, kContext, options_.connect_time_limit));
  }
  if (!*opened) {
    clock_->mark(ConnectFailure::Service);
    co_return std::unexpected(std::move(opened->error()));
  }
  clock_->clear();
  co_return std::move(**opened);
}

}  // namespace orvo::proxy
