// open_stream.cpp - the TLS handshake and the WebSocket upgrade over a TCP
// connection, and the start of the open connection.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "ferrule/transports/websocket/src/detail/tls_config_impl.h"
#include "ferrule/transports/websocket/src/detail/websocket_connection.h"
#include "ferrule/transports/websocket/src/dial.h"

namespace ferrule::transports::websocket {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using detail::AnyStream;
using detail::SharedStream;
using ferrule::ferrobase::transport::TransportConnection;
using Opened = std::expected<TransportConnection, OpenFailure>;

void report_stage(const OpenOptions& options, OpenStage stage) {
  if (options.stage) *options.stage = stage;
}

ferrule::ferrobase::support::Task<Opened> upgrade_and_start(std::shared_ptr<SharedStream> shared, Endpoint endpoint,
                                                std::optional<std::string> origin) {
  auto& ws = shared->ws;
  ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
    request.erase(beast::http::field::user_agent);
    if (origin) request.set(beast::http::field::origin, *origin);
  }));
  ws.read_message_max(detail::kMaxMessageBytes);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(detail::kFlushBytes);
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, endpoint.host_header, endpoint.target,
                                          asio::as_tuple(asio::use_awaitable));
  if (ec) {
    auto text = ec.message();
    if (response.result_int() != 0 && response.result_int() != 101)
      text = fmt::format("{} (HTTP status {})", text, response.result_int());
    co_return std::unexpected(OpenFailure{OpenStage::Upgrade, std::move(text)});
  }
  co_return co_await detail::start_connection(std::move(shared));
}

}  // namespace

ferrule::ferrobase::support::Task<Opened> open_over_socket(asio::ip::tcp::socket socket, Endpoint endpoint,
                                               std::string server_name, OpenOptions options) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // TLS records and masked WebSocket chunks go out as separate writes; with
  // Nagle's algorithm the last small one of a message would wait for the
  // peer's delayed acknowledgement (tens of milliseconds).
  boost::system::error_code nodelay_error;
  socket.set_option(asio::ip::tcp::no_delay(true), nodelay_error);
  if (!endpoint.secure) {
    report_stage(options, OpenStage::Upgrade);
    auto shared = std::make_shared<SharedStream>(AnyStream::plain(beast::tcp_stream(std::move(socket))));
    co_return co_await upgrade_and_start(std::move(shared), std::move(endpoint), std::move(options.origin));
  }
  report_stage(options, OpenStage::Tls);
  if (!options.tls) co_return std::unexpected(OpenFailure{OpenStage::Tls, "no TLS configuration"});
  auto& tls = options.tls->impl();
  auto stream = AnyStream::tls(beast::tcp_stream(std::move(socket)), tls.context);
  const auto session_key = fmt::format("{}:{}", server_name, endpoint.port);
  if (!tls.prepare(static_cast<SSL*>(stream.native_tls_handle()), server_name, session_key))
    co_return std::unexpected(OpenFailure{OpenStage::Tls, fmt::format("invalid server name: {}", server_name)});
  auto [ec] = co_await stream.async_tls_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(OpenFailure{OpenStage::Tls, ec.message()});
  report_stage(options, OpenStage::Upgrade);
  auto shared = std::make_shared<SharedStream>(std::move(stream));
  co_return co_await upgrade_and_start(std::move(shared), std::move(endpoint), std::move(options.origin));
}

}  // namespace ferrule::transports::websocket
