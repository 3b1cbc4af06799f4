// ws_server.cpp - the test server's listener and TLS handshake.
#include "ferrule/transports/websocket/tests/support/ws_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/transports/websocket/tests/support/server_conn.h"
#include "ferrule/transports/websocket/tests/support/test_certs.h"

namespace ferrule::transports::websocket::testing {
namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

struct WsServer::Impl : std::enable_shared_from_this<WsServer::Impl> {
  Impl(asio::io_context& io, ServerTls tls_kind, Handler connection_handler)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        context(ssl::context::tls_server),
        tls(tls_kind),
        handler(std::move(connection_handler)) {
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
                     ferrule::ferrobase::support::log_stray_exception{"test-ws-server"});
    }
  }

  static Task<void> serve(std::shared_ptr<Impl> self, tcp::socket socket) {
    error_code nodelay_error;
    socket.set_option(tcp::no_delay(true), nodelay_error);
    boost::beast::tcp_stream tcp_stream(std::move(socket));
    if (self->tls == ServerTls::None) {
      co_await self->handler(std::make_shared<Conn>(detail::AnyStream::plain(std::move(tcp_stream))));
      co_return;
    }
    auto stream = detail::AnyStream::tls(std::move(tcp_stream), self->context);
    auto [ec] = co_await stream.async_tls_handshake(ssl::stream_base::server, kTuple);
    if (ec) co_return;
    if (SSL_session_reused(static_cast<SSL*>(stream.native_tls_handle())) == 1) ++self->resumed;
    co_await self->handler(std::make_shared<Conn>(std::move(stream)));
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
  asio::co_spawn(io, Impl::accept_loop(impl_), ferrule::ferrobase::support::log_stray_exception{"test-ws-accept"});
}

WsServer::~WsServer() { stop(); }

std::uint16_t WsServer::port() const { return impl_->acceptor.local_endpoint().port(); }
int WsServer::accepted() const { return impl_->accepted; }
int WsServer::resumed() const { return impl_->resumed; }

void WsServer::stop() {
  error_code ec;
  impl_->acceptor.close(ec);
}

}  // namespace ferrule::transports::websocket::testing
