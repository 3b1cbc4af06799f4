// The TLS handshake and the first request of TLS connections, in a unit of
// its own (see listener_streams.h).
#include <boost/asio/ssl/stream.hpp>

#include "testkit/localservice/detail/listener_http_impl.h"

namespace testkit::localservice::detail {

template ferrule::ferrobase::support::Task<void> serve_http<TlsStream>(std::shared_ptr<ServiceCore>, TlsStream);

ferrule::ferrobase::support::Task<void> serve_tls(std::shared_ptr<ServiceCore> core, asio::ip::tcp::socket socket,
                                                  std::shared_ptr<asio::ssl::context> context) {
  TlsStream stream(PlainStream(std::move(socket)), *context);
  boost::beast::get_lowest_layer(stream).expires_after(kSetupLimit);
  const auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kListenerTuple);
  if (error) co_return;
  co_await serve_http(std::move(core), std::move(stream));
}

}  // namespace testkit::localservice::detail
