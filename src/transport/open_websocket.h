// open_websocket.h - the TLS handshake and WebSocket upgrade shared by the
// direct and the proxied transport, and their failure reporters. Heavy
// (Asio); include only from .cpp files.
#ifndef SRC_TRANSPORT_OPEN_WEBSOCKET_H
#define SRC_TRANSPORT_OPEN_WEBSOCKET_H

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/transports/websocket/src/dial.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"

namespace orvo::transport {

using ferrule::ferrobase::transport::TransportConnection;
using ferrule::ferrobase::transport::TransportError;

/// Logs the warning "TLS {} failed: {}" and returns an error with that text.
[[nodiscard]] TransportError report_tls_failure(std::string_view context, std::string_view error);
/// Logs the warning "WebSocket connect {} failed: {}" and returns that error.
[[nodiscard]] TransportError report_websocket_failure(std::string_view context, std::string_view error);

/// The error of a time limit that passed during opening: the TLS or the
/// WebSocket failure (logged as a warning) for `stage`, with the text
/// "timed out after {}".
[[nodiscard]] TransportError report_open_timeout(ferrule::transports::websocket::OpenStage stage, std::string_view context,
                                                 std::chrono::milliseconds limit);

/// The TLS client configuration of a factory, built on its first connection
/// with the protocol library's configuration unless `preset` is given.
[[nodiscard]] std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig> tls_config_of(
    ferrule::transports::websocket::TlsConfigSlot& slot, const std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig>& preset);

/// Runs TLS (presenting `host`) and the WebSocket upgrade (with the service's
/// web origin) over `stream` and starts the transport. `context` names the
/// path taken ("to 192.0.2.7:443", "through the proxy") in failure texts;
/// `stage`, when given, follows the step being run. No time limit of its own.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<TransportConnection, TransportError>> open_websocket(
    boost::asio::ip::tcp::socket stream, ferrule::transports::websocket::Endpoint uri, std::string host, std::string context,
    std::shared_ptr<const ferrule::transports::websocket::TlsClientConfig> tls_config,
    std::shared_ptr<ferrule::transports::websocket::OpenStage> stage);

}  // namespace orvo::transport

#endif  // SRC_TRANSPORT_OPEN_WEBSOCKET_H
