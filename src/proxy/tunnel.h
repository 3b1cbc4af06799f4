// tunnel.h - opening a tunnel through an HTTP (CONNECT) or SOCKS5 proxy.
// Heavy (Asio); include only from .cpp files.
#ifndef SRC_PROXY_TUNNEL_H
#define SRC_PROXY_TUNNEL_H

#include <cstdint>
#include <expected>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "src/proxy/proxy_config.h"
#include "src/transport/connect_any.h"
#include "ferrule/ferrobase/support/io_error.h"

namespace orvo::proxy {

using ferrule::ferrobase::support::IoError;
using transport::TcpSocket;

/// Largest HTTP reply header read from a proxy.
inline constexpr std::size_t kMaxHttpReplyBytes = 8192;

/// Opens a TCP connection to the proxy (its addresses one after the other),
/// switches off Nagle's algorithm and negotiates a tunnel to (host, port).
/// The returned stream is positioned at the first tunnelled byte.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<TcpSocket, IoError>> connect_through(
    ProxyConfig config, std::string host, std::uint16_t port, transport::Resolver resolve,
    transport::Connector connect);

/// HTTP CONNECT on an open connection to the proxy.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<TcpSocket, IoError>> http_tunnel(TcpSocket stream,
                                                                                   ProxyConfig config,
                                                                                   std::string host,
                                                                                   std::uint16_t port);

/// SOCKS5 (with optional user name and password) on an open connection.
/// `resolve` serves the Socks5 kind, which sends an address.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<TcpSocket, IoError>> socks5_tunnel(
    TcpSocket stream, ProxyConfig config, std::string host, std::uint16_t port, transport::Resolver resolve);

/// Standard Base64 (RFC 4648) with padding.
[[nodiscard]] std::string base64(std::string_view bytes);

}  // namespace orvo::proxy

#endif  // SRC_PROXY_TUNNEL_H
