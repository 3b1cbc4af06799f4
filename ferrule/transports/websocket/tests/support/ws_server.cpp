#include "ferrule/transports/websocket/tests/support/ws_server.h"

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
#include "ferrule/transports/websocket/tests/support/test_certs.h"

namespace ferrule_websocket::testing {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

template <class Ws>
class Conn final : public ServerConn {
 public:
  template <class... Args>
  explicit Conn(Args&&... args) : ws_(std::forward<Args>(args)...) {
    ws_.read_message_max(0);  // no limit: tests send the largest messages
  }

  Ws& ws() { return ws_; }

  Task<std::optional<std::string>> accept() override {
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(ws_.next_layer(), buffer_, request, kTuple);
    if (ec) co_return std::nullopt;
    std::string head;
    head += std::string(request.method_string()) + " " + std::string(request.target()) + " HTTP/1.1\r\n";
    for (const auto& field : request) head += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    auto [accept_error] = co_await ws_.async_accept(request, kTuple);
    if (accept_error) co_return std::nullopt;
    co_return head;
  }

  Task<bool> reject(unsigned status) override {
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(ws_.next_layer(), buffer_, request, kTuple);
    if (ec) co_return false;
    http::response<http::string_body> response{static_cast<http::status>(status), 11};
    response.body() = "no";
    response.prepare_payload();
    auto [write_error, written] = co_await http::async_write(ws_.next_layer(), response, kTuple);
    co_return !write_error;
  }

  Task<bool> send(std::string data, bool binary) override {
    ws_.binary(binary);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(data), kTuple);
    co_return !ec;
  }

  Task<bool> ping() override {
    auto [ec] = co_await ws_.async_ping({}, kTuple);
    co_return !ec;
  }

  Task<bool> close(std::optional<std::uint16_t> code, std::string reason) override {
    websocket::close_reason cr;
    if (code) {
      cr.code = *code;
      cr.reason = reason;
    }
    auto [ec] = co_await ws_.async_close(cr, kTuple);
    co_return !ec;
  }

  Task<std::optional<Message>> read() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, kTuple);
    if (ec) {
      if (ec == websocket::error::closed) close_code_ = ws_.reason().code;
      co_return std::nullopt;
    }
    co_return Message{ws_.got_binary(), beast::buffers_to_string(buffer.data())};
  }

  std::optional<std::uint16_t> close_code() const override { return close_code_; }

  Task<bool> write_raw(std::string bytes) override {
    auto [ec, n] = co_await asio::async_write(ws_.next_layer(), asio::buffer(bytes), kTuple);
    co_return !ec;
  }

  void drop() override {
    error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  Ws ws_;
  beast::flat_buffer buffer_;
  std::optional<std::uint16_t> close_code_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

struct WsServer::Impl : std::enable_shared_from_this<WsServer::Impl> {
  Impl(asio::io_context& io, ServerTls tls, Handler handler)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        context(ssl::context::tls_server),
        tls(tls),
        handler(std::move(handler)) {
    if (tls == ServerTls::None) return;
    const auto cert = tls == ServerTls::Trusted ? server_cert_pem() : rogue_cert_pem();
    const auto key = tls == ServerTls::Trusted ? server_key_pem() : rogue_key_pem();
    context.use_certificate_chain(asio::buffer(cert));
    context.use_private_key(asio::buffer(key), ssl::context::pem);
    SSL_CTX_set_session_id_context(context.native_handle(), reinterpret_cast<const unsigned char*>("orvo"), 4);
  }

  // Static with the owner by value: the server may be gone before these
  // coroutines first run.
  static Task<void> accept_loop(std::shared_ptr<Impl> self) {
    for (;;) {
      auto [ec, socket] = co_await self->acceptor.async_accept(kTuple);
      if (ec) co_return;
      ++self->accepted;
      asio::co_spawn(self->acceptor.get_executor(), serve(self, std::move(socket)),
                     ferrule_support::log_stray_exception{"test-ws-server"});
    }
  }

  static Task<void> serve(std::shared_ptr<Impl> self, tcp::socket socket) {
    co_await self->serve_one(std::move(socket));
  }

  Task<void> serve_one(tcp::socket socket) {
    error_code nodelay_error;
    socket.set_option(tcp::no_delay(true), nodelay_error);
    if (tls == ServerTls::None) {
      auto conn = std::make_shared<Conn<PlainWs>>(beast::tcp_stream(std::move(socket)));
      co_await handler(conn);
      co_return;
    }
    auto conn = std::make_shared<Conn<TlsWs>>(beast::tcp_stream(std::move(socket)), context);
    auto [ec] = co_await conn->ws().next_layer().async_handshake(ssl::stream_base::server, kTuple);
    if (ec) co_return;
    if (SSL_session_reused(conn->ws().next_layer().native_handle()) == 1) ++resumed;
    co_await handler(conn);
  }

  tcp::acceptor acceptor;
  ssl::context context;
  ServerTls tls;
  Handler handler;
  int accepted = 0;
  int resumed = 0;
};

WsServer::WsServer(asio::io_context& io, ServerTls tls, Handler handler)
    : impl_(std::make_shared<Impl>(io, tls, std::move(handler))) {
  asio::co_spawn(io, Impl::accept_loop(impl_), ferrule_support::log_stray_exception{"test-ws-accept"});
}

WsServer::~WsServer() { stop(); }

std::uint16_t WsServer::port() const { return impl_->acceptor.local_endpoint().port(); }
int WsServer::accepted() const { return impl_->accepted; }
int WsServer::resumed() const { return impl_->resumed; }

void WsServer::stop() {
  error_code ec;
  impl_->acceptor.close(ec);
}

}  // namespace ferrule_websocket::testing
