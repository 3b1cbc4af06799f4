// Writing chat messages to the WebSocket and closing it, for both stream
// types (see listener_chat_channel.h).
#include <boost/beast/websocket/ssl.hpp>

#include "testkit/localservice/detail/listener_chat_channel.h"

namespace testkit::localservice::detail {

template <class Stream>
ferrule::ferrobase::support::Task<bool> WsChannel<Stream>::write(Bytes message) {
  const auto [error, size] = co_await ws_.async_write(asio::buffer(message), kListenerTuple);
  co_return !error;
}

template <class Stream>
ferrule::ferrobase::support::Task<void> WsChannel<Stream>::close() {
  const auto [error] = co_await ws_.async_close(boost::beast::websocket::close_code::normal, kListenerTuple);
  (void)error;
}

template ferrule::ferrobase::support::Task<bool> WsChannel<PlainStream>::write(Bytes);
template ferrule::ferrobase::support::Task<bool> WsChannel<TlsStream>::write(Bytes);
template ferrule::ferrobase::support::Task<void> WsChannel<PlainStream>::close();
template ferrule::ferrobase::support::Task<void> WsChannel<TlsStream>::close();

}  // namespace testkit::localservice::detail
