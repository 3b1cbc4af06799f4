// server_conn.h - one connection of the loopback WebSocket test server, over
// the transport's own WebSocket stream type (so that Beast's operations for
// it are compiled once). Private to the test server library.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_SERVER_CONN_H
#define FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_SERVER_CONN_H

#include <boost/beast/core/flat_buffer.hpp>

#include "ferrule/transports/websocket/src/detail/ws_stream.h"
#include "ferrule/transports/websocket/tests/support/ws_server.h"

namespace ferrule::transports::websocket::testing {

class Conn final : public ServerConn {
 public:
  explicit Conn(detail::AnyStream stream);

  [[nodiscard]] detail::WsStream& ws() noexcept { return ws_; }

  // Handshake side (server_conn_handshake.cpp).
  [[nodiscard]] Task<std::optional<std::string>> accept() override;
  [[nodiscard]] Task<bool> reject(unsigned status) override;

  // Message side (server_conn_io.cpp).
  [[nodiscard]] Task<bool> send(std::string data, bool binary) override;
  [[nodiscard]] Task<bool> ping() override;
  [[nodiscard]] Task<bool> close(std::optional<std::uint16_t> code, std::string reason) override;
  [[nodiscard]] Task<std::optional<Message>> read() override;
  [[nodiscard]] std::optional<std::uint16_t> close_code() const override { return close_code_; }
  [[nodiscard]] Task<bool> write_raw(std::string bytes) override;
  void drop() override;

 private:
  detail::WsStream ws_;
  boost::beast::flat_buffer buffer_;
  std::optional<std::uint16_t> close_code_;
};

}  // namespace ferrule::transports::websocket::testing

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_SERVER_CONN_H
