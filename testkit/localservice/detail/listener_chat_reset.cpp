// Aborting a chat connection, for both stream types (see
// listener_chat_channel.h): the client's next read fails with a reset
// instead of seeing a WebSocket close or the end of the stream.
#include <boost/asio/socket_base.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "testkit/localservice/detail/listener_chat_channel.h"

namespace testkit::localservice::detail {

template <class Stream>
void WsChannel<Stream>::reset() {
  boost::system::error_code ignored;
  auto& socket = boost::beast::get_lowest_layer(ws_).socket();
  // With a zero linger time, close() sends a reset and discards what is
  // still queued; no shutdown first, which would send the end of stream.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

template void WsChannel<PlainStream>::reset();
template void WsChannel<TlsStream>::reset();

}  // namespace testkit::localservice::detail
