// dial.h - the steps of opening a WebSocket connection, shared by the
// library's factory and the application's direct and proxied transports:
// parsing the endpoint, resolving a host, bounding a step in time, and the
// TLS handshake and WebSocket upgrade over a TCP connection the caller made.
//
//   ORVO_CO_TRY(addresses, co_await resolve_host(endpoint.host, endpoint.port));
//   ... connect a socket ...
//   auto opened = co_await within_time_limit(open_over_socket(std::move(socket), endpoint, host, options), limit);
//
// Heavy (Asio); include only from .cpp files of the transports.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_DIAL_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_DIAL_H

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/transports/websocket/src/tls_config.h"

namespace ferrule::transports::websocket {

// [SECTION] endpoint

/// A parsed "ws" or "wss" URL.
struct Endpoint {
  std::string scheme;        ///< "ws", "wss" or another scheme (refused on connect)
  bool secure = true;
  std::string host;          ///< without the brackets of an IPv6 literal
  std::uint16_t port = 443;  ///< the URL's port, else 443 (wss) or 80 (ws)
  bool has_port = false;     ///< whether the URL names a port
  std::string host_header;   ///< host (bracketed for IPv6), ":" port when named
  std::string target;        ///< path ("/" when empty) and "?" query
};

/// Parses `url`. Error: the URL parser's description of the fault.
[[nodiscard]] std::expected<Endpoint, std::string> parse_endpoint(std::string_view url);

/// Checks `value` as an HTTP header value: tab, 32..126 and 128..255 only.
[[nodiscard]] bool is_valid_header_value(std::string_view value) noexcept;

// [SECTION] resolving

/// Resolves (host, port) with the system resolver, which runs on Asio's
/// resolver thread; an IP literal stands for itself. Cancellable: a
/// cancelled call returns operation_aborted at once while the look-up runs
/// on to its end in the background.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<std::vector<asio::ip::tcp::endpoint>, std::error_code>>
resolve_host(std::string host, std::uint16_t port);

// [SECTION] time limits

/// "20 s" for whole seconds, else "150 ms".
[[nodiscard]] std::string describe_time_limit(std::chrono::milliseconds limit);

namespace detail {
/// `operation`'s result in an optional, which co_spawn can default-construct
/// (for the case of an exception) whatever `T` is.
template <class T, class E>
[[nodiscard]] ferrule::ferrobase::support::Task<std::optional<std::expected<T, E>>> optional_result(
    ferrule::ferrobase::support::Task<std::expected<T, E>> operation) {
  co_return co_await std::move(operation);
}
}  // namespace detail

/// Runs `operation` as a task of its own for at most `limit`: its result, or
/// nothing when the limit passed first (the operation is then cancelled and
/// awaited). A success that arrives in the same pass of the event loop as
/// the limit is kept.
template <class T, class E>
[[nodiscard]] ferrule::ferrobase::support::Task<std::optional<std::expected<T, E>>> within_time_limit(
    ferrule::ferrobase::support::Task<std::expected<T, E>> operation, std::chrono::milliseconds limit) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  auto [order, failure, result, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, detail::optional_result(std::move(operation)), asio::deferred),
          timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  // An exception escaping our own operation is a bug: pass it on to the
  // caller's spawn handler, which reports it.
  if (failure) std::rethrow_exception(failure);
  if (!result) co_return std::nullopt;
  if (order[0] == 0 || result->has_value()) co_return std::move(result);
  co_return std::nullopt;
}

// Opening a transport is bounded the same way everywhere: compiled once, in
// dial.cpp.
extern template ferrule::ferrobase::support::Task<
    std::optional<std::expected<ferrule::ferrobase::transport::TransportConnection, ferrule::ferrobase::transport::TransportError>>>
within_time_limit(
    ferrule::ferrobase::support::Task<std::expected<ferrule::ferrobase::transport::TransportConnection, ferrule::ferrobase::transport::TransportError>>,
    std::chrono::milliseconds);

// [SECTION] TLS and upgrade

/// Which step of opening is running or failed.
enum class OpenStage { Tls, Upgrade };

/// A failed opening: the step and the TLS or WebSocket library's text.
struct OpenFailure {
  OpenStage stage;
  std::string text;

  [[nodiscard]] std::string message() const { return text; }
};

struct OpenOptions {
  std::optional<std::string> origin;           ///< `Origin` header, when present
  std::shared_ptr<const TlsClientConfig> tls;  ///< required for wss
  /// When given, kept up to date with the step being run (for the texts of
  /// a caller's time limit).
  std::shared_ptr<OpenStage> stage;
};

/// Runs the TLS handshake (for wss, presenting `server_name`) and the
/// WebSocket upgrade over `socket`, then starts the connection's frame loop
/// on the socket's executor. The returned events already hold `Connected`.
/// No step has a time limit of its own (bound the call with
/// within_time_limit). The executor must not run the connection's handlers
/// on two threads at once (a single-threaded io_context or a strand).
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<ferrule::ferrobase::transport::TransportConnection, OpenFailure>>
open_over_socket(asio::ip::tcp::socket socket, Endpoint endpoint, std::string server_name, OpenOptions options);

}  // namespace ferrule::transports::websocket

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_DIAL_H
