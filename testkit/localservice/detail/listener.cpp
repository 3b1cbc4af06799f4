#include "testkit/localservice/detail/listener.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferrobase/support/try.h"
#include "testkit/localservice/detail/chat_channel.h"
#include "testkit/localservice/detail/chat_session.h"
#include "testkit/localservice/detail/service_core.h"

namespace testkit::localservice::detail {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using ferrule::ferrobase::support::Task;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
/// Limits on a request: only small requests are expected.
constexpr std::uint32_t kRequestBodyLimit = 64 * 1024;
/// Time a connection may take for its TLS handshake and first request, and
/// for a TLS goodbye: a stalled peer cannot hold the service's sockets.
constexpr std::chrono::seconds kSetupLimit{30};

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// [SECTION] Chat channel over a Beast WebSocket

template <class Stream>
class WsChannel final : public ChatChannel {
 public:
  WsChannel(Stream stream, std::size_t max_message) : ws_(std::move(stream)) {
    ws_.read_message_max(max_message);
    ws_.binary(true);
  }

  Task<bool> accept(http::request<http::string_body> request) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout{kSetupLimit, websocket::stream_base::none(), false});
    const auto [error] = co_await ws_.async_accept(request, kTuple);
    co_return !error;
  }

  Task<std::optional<Bytes>> read() override {
    beast::flat_buffer buffer;
    const auto [error, size] = co_await ws_.async_read(buffer, kTuple);
    if (error) {
      if (!end_reason_.empty()) co_return std::nullopt;
      if (error == websocket::error::closed) {
        end_reason_ = "client closed (code " + std::to_string(ws_.reason().code) + ")";
      } else {
        end_reason_ = "connection ended: " + error.message();
      }
      co_return std::nullopt;
    }
    const auto data = buffer.cdata();
    const auto* begin = static_cast<const std::uint8_t*>(data.data());
    co_return Bytes(begin, begin + data.size());
  }

  Task<bool> write(Bytes message) override {
    const auto [error, size] = co_await ws_.async_write(asio::buffer(message), kTuple);
    co_return !error;
  }

  Task<void> close() override {
    const auto [error] = co_await ws_.async_close(websocket::close_code::normal, kTuple);
    (void)error;
  }

  void drop() override {
    error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  [[nodiscard]] std::string end_reason() const override { return end_reason_.empty() ? "ended" : end_reason_; }

 private:
  websocket::stream<Stream> ws_;
  std::string end_reason_;
};

// [SECTION] Plain HTTP answers

std::string_view reason_of(unsigned status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return reason.empty() ? std::string_view("Unknown") : std::string_view(reason.data(), reason.size());
}

/// The answer to a path nothing is served at.
HttpResponse not_found() {
  HttpResponse response;
  response.status = 404;
  response.content_type = "text/plain";
  return response;
}

std::string request_text(const http::request<http::string_body>& request) {
  std::string text = std::string(request.method_string()) + " " + std::string(request.target());
  for (const auto& field : request) text += "\n  " + std::string(field.name_string()) + ": " + std::string(field.value());
  return text;
}

/// Writes `response` to `*stream`, as its delivery says, then closes. The
/// stream belongs to the caller's frame, which awaits this.
template <class Stream>
Task<void> answer(std::shared_ptr<ServiceCore> core, Stream* stream_ptr, HttpResponse response) {
  auto& stream = *stream_ptr;
  const auto& body = response.body;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_of(response.status)) +
                     "\r\nContent-Type: " + response.content_type + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  beast::get_lowest_layer(stream).expires_never();
  auto [head_error, head_size] = co_await asio::async_write(stream, asio::buffer(head), kTuple);
  if (head_error) co_return;
  const std::size_t limit = std::min(body.size(), response.delivery.truncate_after.value_or(body.size()));
  const std::size_t chunk = response.delivery.chunk == 0 ? std::max<std::size_t>(limit, 1) : response.delivery.chunk;
  for (std::size_t offset = 0; offset < limit; offset += chunk) {
    if (offset > 0 && response.delivery.pause > std::chrono::steady_clock::duration::zero()) {
      const auto outcome = co_await core->clock->wait_for(response.delivery.pause);
      if (outcome != ferrule::ferrobase::support::WaitOutcome::Reached) co_return;
    }
    const auto size = std::min(chunk, limit - offset);
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(body.data() + offset, size), kTuple);
    if (error) co_return;
  }
  if (limit < body.size()) co_return;  // truncated: the connection just ends
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    beast::get_lowest_layer(stream).expires_after(kSetupLimit);
    const auto [error] = co_await stream.async_shutdown(kTuple);
    (void)error;
  } else {
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
}

// [SECTION] Connections

template <class Stream>
Task<void> serve_stream(std::shared_ptr<ServiceCore> core, Stream stream) {
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(kRequestBodyLimit);
  beast::get_lowest_layer(stream).expires_after(kSetupLimit);
  const auto [error, size] = co_await http::async_read(stream, buffer, parser, kTuple);
  if (error) co_return;
  auto request = parser.release();
  if (websocket::is_upgrade(request)) {
    if (request.target() != kChatPath) {
      // A named response: GCC 12 destroys an aggregate temporary that is
      // handed to a coroutine inside a co_await expression twice.
      auto response = not_found();
      co_await answer(core, &stream, std::move(response));
      co_return;
    }
    // The WebSocket takes the rest of the stream; nothing of the body was read.
    auto channel = std::make_shared<WsChannel<Stream>>(std::move(stream),
                                                       core->options.max_frame_length * 2 + 1024);
    const bool accepted = co_await channel->accept(std::move(request));
    if (!accepted || core->stopped) co_return;
    auto session = std::make_shared<ChatSession>(core, channel, core->next_connection++);
    std::erase_if(core->sessions, [](const auto& weak) { return weak.expired(); });
    core->sessions.push_back(session);
    co_await ChatSession::run(session);
    co_return;
  }
  core->journal.record(0, EntryKind::HttpRequest, request_text(request));
  const auto* route = core->routes.find(request.target());
  auto response = route != nullptr ? *route : not_found();
  co_await answer(core, &stream, std::move(response));
}

class TcpListener final : public Listener, public std::enable_shared_from_this<TcpListener> {
 public:
  TcpListener(std::shared_ptr<ServiceCore> core, tcp::acceptor acceptor)
      : core_(std::move(core)), acceptor_(std::move(acceptor)), tls_context_(ssl::context::tls_server) {}

  std::expected<void, std::string> set_up_tls() {
    if (!core_->tls) return {};
    error_code error;
    tls_context_.use_certificate_chain(asio::buffer(core_->tls->server_cert_pem), error);
    if (!error) tls_context_.use_private_key(asio::buffer(core_->tls->server_key_pem), ssl::context::pem, error);
    if (error) return std::unexpected("TLS set-up: " + error.message());
    return {};
  }

  static Task<void> accept_loop(std::shared_ptr<TcpListener> self) {
    for (;;) {
      auto [error, socket] = co_await self->acceptor_.async_accept(kTuple);
      if (error) co_return;
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(self->core_->executor, serve(self, std::move(socket)),
                     ferrule::ferrobase::support::log_stray_exception{"localservice-connection"});
    }
  }

  [[nodiscard]] std::uint16_t port() const override {
    error_code ignored;
    return acceptor_.local_endpoint(ignored).port();
  }

  void stop() override {
    error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  static Task<void> serve(std::shared_ptr<TcpListener> self, tcp::socket socket) {
    if (!self->core_->tls) {
      co_await serve_stream(self->core_, PlainStream(std::move(socket)));
      co_return;
    }
    TlsStream stream(PlainStream(std::move(socket)), self->tls_context_);
    beast::get_lowest_layer(stream).expires_after(kSetupLimit);
    const auto [error] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
    if (error) co_return;
    co_await serve_stream(self->core_, std::move(stream));
  }

  std::shared_ptr<ServiceCore> core_;
  tcp::acceptor acceptor_;
  ssl::context tls_context_;
};

}  // namespace

std::expected<std::shared_ptr<Listener>, std::string> open_listener(std::shared_ptr<ServiceCore> core,
                                                                   std::uint16_t port) {
  error_code error;
  tcp::acceptor acceptor(core->executor);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected("listening on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  const auto executor = core->executor;
  auto listener = std::make_shared<TcpListener>(std::move(core), std::move(acceptor));
  ORVO_TRY_VOID(listener->set_up_tls());
  asio::co_spawn(executor, TcpListener::accept_loop(listener),
                 ferrule::ferrobase::support::log_stray_exception{"localservice-accept"});
  return listener;
}

}  // namespace testkit::localservice::detail
