// Reading chat messages from the WebSocket, for both stream types (see
// listener_chat_channel.h).
#include <cstdint>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "testkit/localservice/detail/listener_chat_channel.h"

namespace testkit::localservice::detail {

template <class Stream>
ferrule::ferrobase::support::Task<std::optional<Bytes>> WsChannel<Stream>::read() {
  boost::beast::flat_buffer buffer;
  const auto [error, size] = co_await ws_.async_read(buffer, kListenerTuple);
  if (error) {
    if (!end_reason_.empty()) co_return std::nullopt;
    if (error == boost::beast::websocket::error::closed) {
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

template ferrule::ferrobase::support::Task<std::optional<Bytes>> WsChannel<PlainStream>::read();
template ferrule::ferrobase::support::Task<std::optional<Bytes>> WsChannel<TlsStream>::read();

}  // namespace testkit::localservice::detail
