#include "src/proxy/proxy_transport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "src/proxy/tunnel.h"
#include "src/transport/open_websocket.h"

namespace orvo::proxy {

namespace {
using namespace asio::experimental::awaitable_operators;
using ferrobase::transport::TransportConnection;
using ferrobase::transport::TransportError;
using transport::ConnectFailure;
using Result = std::expected<TransportConnection, TransportError>;
}  // namespace

ProxyTransportFactory::ProxyTransportFactory(ProxyConfig proxy_config, std::shared_ptr<transport::ConnectClock> clock,
                                             ProxyOptions options)
    : proxy_config_(std::move(proxy_config)), clock_(std::move(clock)), options_(std::move(options)) {}

ProxyTransportFactory::~ProxyTransportFactory() = default;

ferrule_support::Task<Result> ProxyTransportFactory::create_transport() {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto uri = ferrule_websocket::detail::parse_endpoint(options_.endpoint);
  if (!uri) co_return std::unexpected(TransportError{uri.error()});
  const std::string host = uri->host;
  const std::uint16_t port = uri->has_port ? uri->port : 443;
  const auto named = url_with_credentials(proxy_config_);

  const auto resolve = options_.hooks ? options_.hooks->resolve : transport::system_resolver();
  const auto connect = options_.hooks ? options_.hooks->connect : transport::tcp_connector();
  // The limit covers name resolution, the TCP connection and the tunnel
  // negotiation, not TLS and the upgrade.
  asio::steady_timer limit(co_await asio::this_coro::executor, options_.time_limit);
  auto tunnel = co_await (connect_through(proxy_config_, host, port, resolve, connect) ||
                          limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (tunnel.index() == 1) {
    clock_->mark(ConnectFailure::Proxy);
    co_return std::unexpected(TransportError{fmt::format("The proxy {} did not answer", named)});
  }
  auto stream = std::get<0>(std::move(tunnel));
  if (!stream) {
    clock_->mark(transport::class_of(stream.error().kind, ConnectFailure::Proxy));
    co_return std::unexpected(TransportError{fmt::format("Proxy {}: {}", named, stream.error().text)});
  }
  auto tls = transport::tls_config_of(tls_config_, options_.tls);
  auto opened = co_await transport::open_websocket(std::move(*stream), std::move(*uri), host, "through the proxy",
                                                   std::move(tls));
  if (!opened) {
    clock_->mark(ConnectFailure::Service);
    co_return std::unexpected(std::move(opened.error()));
  }
  clock_->clear();
  co_return std::move(*opened);
}

}  // namespace orvo::proxy
