// server_conn_io.cpp - the test server's side of an open connection:
// messages, pings, closing, raw bytes.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "ferrule/transports/websocket/tests/support/server_conn.h"

namespace ferrule::transports::websocket::testing {

namespace websocket = boost::beast::websocket;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

Task<bool> Conn::send(std::string data, bool binary) {
  ws_.binary(binary);
  auto [ec, n] = co_await ws_.async_write(asio::buffer(data), kTuple);
  co_return !ec;
}

Task<bool> Conn::ping() {
  auto [ec] = co_await ws_.async_ping({}, kTuple);
  co_return !ec;
}

Task<bool> Conn::close(std::optional<std::uint16_t> code, std::string reason) {
  websocket::close_reason cr;
  if (code) {
    cr.code = *code;
    cr.reason = reason;
  }
  auto [ec] = co_await ws_.async_close(cr, kTuple);
  co_return !ec;
}

Task<std::optional<ServerConn::Message>> Conn::read() {
  boost::beast::flat_buffer buffer;
  auto [ec, n] = co_await ws_.async_read(buffer, kTuple);
  if (ec) {
    if (ec == websocket::error::closed) close_code_ = ws_.reason().code;
    co_return std::nullopt;
  }
  co_return Message{ws_.got_binary(), boost::beast::buffers_to_string(buffer.data())};
}

Task<bool> Conn::write_raw(std::string bytes) {
  auto [ec, n] = co_await asio::async_write(ws_.next_layer(), asio::buffer(bytes), kTuple);
  co_return !ec;
}

void Conn::drop() {
  boost::system::error_code ec;
  auto& socket = ws_.next_layer().tcp().socket();
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace ferrule::transports::websocket::testing
