// connect_any.h - name resolution and staggered TCP connection attempts of
// the direct transport, with the hooks through which tests replace the
// system resolver and TCP connect. Heavy (Asio); include only from .cpp files.
#ifndef SRC_TRANSPORT_CONNECT_ANY_H
#define SRC_TRANSPORT_CONNECT_ANY_H

#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/io_error.h"

namespace orvo::transport {

using ferrule::ferrobase::support::IoError;
using TcpEndpoint = asio::ip::tcp::endpoint;
using TcpSocket = asio::ip::tcp::socket;

/// Resolves (host, port) to socket addresses in resolver order; an IP
/// literal stands for itself.
using Resolver = std::function<ferrule::ferrobase::support::Task<std::expected<std::vector<TcpEndpoint>, std::error_code>>(
    std::string host, std::uint16_t port)>;
/// Opens one TCP connection to one address.
using Connector = std::function<ferrule::ferrobase::support::Task<std::expected<TcpSocket, std::error_code>>(TcpEndpoint)>;

namespace detail {
/// What a DirectTransportFactory uses to reach the network.
struct DirectHooks {
  Resolver resolve;
  Connector connect;
};
}  // namespace detail

/// The system resolver (Asio's, which runs getaddrinfo off the caller's thread).
[[nodiscard]] Resolver system_resolver();
/// A plain TCP connect with the runtime's default socket options.
[[nodiscard]] Connector tcp_connector();

/// "192.0.2.7:443" or "[2001:db8::7]:443".
[[nodiscard]] std::string address_text(const TcpEndpoint& address);

/// The winner of a connect_any run.
struct Connection {
  TcpSocket socket;
  TcpEndpoint address;
};

/// The error of a connection run in which no address answered: code `code`,
/// text "no address answered: " and the failure texts joined by "; ", or
/// "the host resolved to no address" when there were none.
[[nodiscard]] IoError no_answer_error(std::span<const std::string> failures, std::error_code code);

/// Starts an attempt at once, another every `attempt_delay` while earlier
/// ones are pending and one right after each failure; the first connection
/// wins and every other attempt is cancelled (also when the caller abandons
/// the call). Fails with no_answer_error when every address failed.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<Connection, IoError>> connect_any(
    std::vector<TcpEndpoint> addresses, Connector connector, std::chrono::milliseconds attempt_delay);

}  // namespace orvo::transport

#endif  // SRC_TRANSPORT_CONNECT_ANY_H
