// stream.h - opening the WebSocket transport over a TCP connection that the
// caller has already made (directly or through a proxy tunnel). Heavy (Asio);
// include only from .cpp files of the transports.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_STREAM_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_STREAM_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/transports/websocket/src/tls_config.h"

namespace ferrule_websocket::detail {

/// A parsed "ws" or "wss" URL.
struct Endpoint {
  std::string scheme;        ///< "ws", "wss" or another scheme (refused on connect)
  bool secure = true;
  std::string host;         ///< without the brackets of an IPv6 literal
  std::uint16_t port = 443;  ///< the URL's port, else 443 (wss) or 80 (ws)
  bool has_port = false;    ///< whether the URL names a port
  std::string host_header;  ///< host (bracketed for IPv6), ":" port when named
  std::string target;       ///< path ("/" when empty) and "?" query
};

/// Parses `url`. Errors: the parser's description of the fault, or
/// "unsupported scheme: {}" for a scheme other than ws and wss.
[[nodiscard]] std::expected<Endpoint, std::string> parse_endpoint(std::string_view url);

/// Checks `origin` as an HTTP header value: tab, 32..126 and 128..255 only.
[[nodiscard]] bool is_valid_header_value(std::string_view origin) noexcept;

/// Which step of opening failed.
enum class OpenStage { Tls, Upgrade };

struct OpenFailure {
  OpenStage stage;
  std::string text;  ///< the TLS or WebSocket library's error text
};

struct OpenOptions {
  std::optional<std::string> origin;           ///< `Origin` header, when present
  std::shared_ptr<const TlsClientConfig> tls;  ///< required for wss
};

/// Runs the TLS handshake (for wss, presenting `server_name`) and the
/// WebSocket upgrade over `socket`, then starts the connection's frame loop
/// on the socket's executor. The returned events already hold `Connected`.
/// The executor must not run the connection's handlers on two threads at
/// once (a single-threaded io_context or a strand).
[[nodiscard]] ferrule_support::Task<std::expected<ferrobase::transport::TransportConnection, OpenFailure>>
open_over_socket(boost::asio::ip::tcp::socket socket, Endpoint endpoint, std::string server_name,
                 OpenOptions options);

}  // namespace ferrule_websocket::detail

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_STREAM_H
