#include "ferrule/transports/websocket/src/websocket_transport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "ferrule/transports/websocket/src/detail/log.h"
#include "ferrule/transports/websocket/src/detail/stream.h"

namespace ferrule_websocket {

namespace detail {

std::expected<Endpoint, std::string> parse_endpoint(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(parsed.error().message());
  const auto& uri = *parsed;
  Endpoint endpoint;
  endpoint.scheme = std::string(uri.scheme());
  endpoint.secure = endpoint.scheme == "wss";
  endpoint.host = uri.host_address();
  endpoint.has_port = uri.has_port();
  endpoint.port = endpoint.has_port ? uri.port_number() : (endpoint.secure ? 443 : 80);
  endpoint.host_header = endpoint.has_port ? std::string(uri.encoded_host_and_port())
                                           : std::string(uri.encoded_host());
  endpoint.target = uri.encoded_path().empty() ? std::string("/") : std::string(uri.encoded_path());
  if (uri.has_query()) endpoint.target += "?" + std::string(uri.encoded_query());
  return endpoint;
}

bool is_valid_header_value(std::string_view value) noexcept {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') continue;
    if (byte < 32 || byte == 127) return false;
  }
  return true;
}

}  // namespace detail

namespace {

using ferrobase::transport::TransportConnection;
using ferrobase::transport::TransportError;
using Result = std::expected<TransportConnection, TransportError>;

Result connect_failed(std::string_view text) {
  return std::unexpected(TransportError{fmt::format("WebSocket connect failed: {}", text)});
}

}  // namespace

WebSocketTransportConfig WebSocketTransportConfig::defaults() {
  return WebSocketTransportConfig{
      .tls_config = nullptr,
      .url = std::string(kServiceChatUrl),
      .origin = std::string(kServiceOrigin),
  };
}

WebSocketTransportFactory::WebSocketTransportFactory(WebSocketTransportConfig config)
    : config_(std::move(config)) {}

ferrule_support::Task<Result> WebSocketTransportFactory::create_transport() {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto endpoint = detail::parse_endpoint(config_.url);
  if (!endpoint) co_return std::unexpected(TransportError{fmt::format("Failed to parse URL: {}", endpoint.error())});
  auto tls = config_.tls_config ? config_.tls_config : default_tls_.get_or_init(default_tls_client_config);
  if (config_.origin && !detail::is_valid_header_value(*config_.origin)) {
    co_return std::unexpected(
        TransportError{fmt::format("Invalid Origin {}: failed to parse header value", *config_.origin)});
  }
  detail::log::debug("Dialing WebSocket");
  if (endpoint->scheme != "ws" && endpoint->scheme != "wss")
    co_return connect_failed(fmt::format("URL scheme not supported: {}", endpoint->scheme));
  if (endpoint->host.empty()) co_return connect_failed("URL has no host");

  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [resolve_error, results] = co_await resolver.async_resolve(
      endpoint->host, std::to_string(endpoint->port), asio::as_tuple(asio::use_awaitable));
  if (resolve_error) co_return connect_failed(resolve_error.message());
  if (results.empty()) co_return connect_failed("could not resolve to any address");
  asio::ip::tcp::socket socket(executor);
  auto [connect_error, connected] = co_await asio::async_connect(socket, results, asio::as_tuple(asio::use_awaitable));
  (void)connected;
  if (connect_error) co_return connect_failed(connect_error.message());

  // Arguments are built before the co_await: GCC 12 destroys brace-built
  // temporaries of a co_await expression twice.
  auto server_name = endpoint->host;
  detail::OpenOptions options{config_.origin, std::move(tls)};
  auto opened = co_await detail::open_over_socket(std::move(socket), std::move(*endpoint), std::move(server_name),
                                                  std::move(options));
  if (!opened) co_return connect_failed(opened.error().text);
  co_return std::move(*opened);
}

}  // namespace ferrule_websocket
