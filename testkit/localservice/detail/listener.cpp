#include "testkit/localservice/detail/listener.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferrobase/support/try.h"
#include "testkit/localservice/detail/listener_streams.h"
#include "testkit/localservice/detail/service_core.h"

namespace testkit::localservice::detail {
namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using ferrule::ferrobase::support::Task;

/// Accepts connections and hands each to the HTTP side for its stream type;
/// the stream-specific work is compiled elsewhere (listener_streams.h).
class TcpListener final : public Listener, public std::enable_shared_from_this<TcpListener> {
 public:
  TcpListener(std::shared_ptr<ServiceCore> core, tcp::acceptor acceptor)
      : core_(std::move(core)),
        acceptor_(std::move(acceptor)),
        tls_context_(std::make_shared<ssl::context>(ssl::context::tls_server)) {}

  std::expected<void, std::string> set_up_tls() {
    if (!core_->tls) return {};
    error_code error;
    tls_context_->use_certificate_chain(asio::buffer(core_->tls->server_cert_pem), error);
    if (!error) tls_context_->use_private_key(asio::buffer(core_->tls->server_key_pem), ssl::context::pem, error);
    if (error) return std::unexpected("TLS set-up: " + error.message());
    return {};
  }

  static Task<void> accept_loop(std::shared_ptr<TcpListener> self) {
    for (;;) {
      auto [error, socket] = co_await self->acceptor_.async_accept(kListenerTuple);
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
      co_await serve_http(self->core_, PlainStream(std::move(socket)));
      co_return;
    }
    co_await serve_tls(self->core_, std::move(socket), self->tls_context_);
  }

  std::shared_ptr<ServiceCore> core_;
  tcp::acceptor acceptor_;
  /// Shared with the TLS connections, which may outlive the listener.
  std::shared_ptr<ssl::context> tls_context_;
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
