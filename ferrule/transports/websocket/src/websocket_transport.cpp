#include "ferrule/transports/websocket/src/websocket_transport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/transports/websocket/src/detail/log_target.h"
#include "ferrule/transports/websocket/src/dial.h"

namespace ferrule::transports::websocket {
namespace {

using ferrule::ferrobase::transport::TransportConnection;
using ferrule::ferrobase::transport::TransportError;
using Result = std::expected<TransportConnection, TransportError>;
using ferrule::ferrobase::support::logger_for;

TransportError connect_error(std::string_view text) {
  return TransportError{fmt::format("WebSocket connect failed: {}", text)};
}

Result connect_failed(std::string_view text) { return std::unexpected(connect_error(text)); }

/// A lower step's error as a connect error with its text.
template <class Error>
TransportError connect_error_of(const Error& error) {
  return connect_error(error.message());
}

/// Resolves, connects to the first address that answers, runs TLS and the
/// upgrade: every step that talks to the network.
ferrule::ferrobase::support::Task<Result> dial(Endpoint endpoint, std::optional<std::string> origin,
                                   std::shared_ptr<const TlsClientConfig> tls) {
  co_await asio::this_coro::throw_if_cancelled(false);
  ORVO_CO_TRY_MAP(addresses, co_await resolve_host(endpoint.host, endpoint.port), connect_error_of);
  if (addresses.empty()) co_return connect_failed("could not resolve to any address");
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto [tcp_error, connected] = co_await asio::async_connect(socket, addresses, asio::as_tuple(asio::use_awaitable));
  (void)connected;
  if (tcp_error) co_return connect_failed(tcp_error.message());

  // Arguments are built before the co_await: GCC 12 destroys brace-built
  // temporaries of a co_await expression twice.
  auto server_name = endpoint.host;
  OpenOptions options{std::move(origin), std::move(tls), nullptr};
  ORVO_CO_TRY_MAP(opened,
                  co_await open_over_socket(std::move(socket), std::move(endpoint), std::move(server_name),
                                            std::move(options)),
                  connect_error_of);
  co_return std::move(opened);
}

}  // namespace

WebSocketTransportConfig WebSocketTransportConfig::defaults() {
  return WebSocketTransportConfig{
      .tls_config = nullptr,
      .url = std::string(kServiceChatUrl),
      .origin = std::string(kServiceOrigin),
      .connect_time_limit = kConnectTimeLimit,
  };
}

WebSocketTransportFactory::WebSocketTransportFactory(WebSocketTransportConfig config)
    : config_(std::move(config)) {}

ferrule::ferrobase::support::Task<Result> WebSocketTransportFactory::create_transport() {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto endpoint = parse_endpoint(config_.url);
  if (!endpoint) co_return std::unexpected(TransportError{fmt::format("Failed to parse URL: {}", endpoint.error())});
  auto tls = config_.tls_config ? config_.tls_config : default_tls_.get_or_init(default_tls_client_config);
  if (config_.origin && !is_valid_header_value(*config_.origin)) {
    co_return std::unexpected(
        TransportError{fmt::format("Invalid Origin {}: failed to parse header value", *config_.origin)});
  }
  logger_for(detail::kLogTarget)->debug("Dialing WebSocket");
  if (endpoint->scheme != "ws" && endpoint->scheme != "wss")
    co_return connect_failed(fmt::format("URL scheme not supported: {}", endpoint->scheme));
  if (endpoint->host.empty()) co_return connect_failed("URL has no host");

  const auto limit = config_.connect_time_limit;
  auto dialed = co_await within_time_limit(dial(std::move(*endpoint), config_.origin, std::move(tls)), limit);
  if (!dialed) co_return connect_failed(fmt::format("timed out after {}", describe_time_limit(limit)));
  co_return std::move(*dialed);
}

}  // namespace ferrule::transports::websocket
