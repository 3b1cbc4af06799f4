// ws_server.h - a scriptable WebSocket server on loopback for transport tests.
//
//   WsServer server(io, ServerTls::Trusted, [&](std::shared_ptr<ServerConn> c) -> Task<void> {
//     if (!co_await c->accept()) co_return;
//     co_await c->send("hello", /*binary=*/true);
//   });
//   ... dial "wss://localhost:" + std::to_string(server.port()) + "/ws/chat"
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_WS_SERVER_H
#define FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_WS_SERVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::transports::websocket::testing {

using ferrule::ferrobase::support::Task;

/// Which certificate the server presents, if any.
enum class ServerTls { None, Trusted, Rogue };

/// One accepted connection, seen from the server.
class ServerConn {
 public:
  struct Message {
    bool binary = true;
    std::string data;
  };
  virtual ~ServerConn() = default;

  /// Reads the upgrade request and accepts it; the request's header text
  /// (request line and header lines), or nothing when it failed.
  [[nodiscard]] virtual Task<std::optional<std::string>> accept() = 0;
  /// Reads the upgrade request and answers it with `status`.
  [[nodiscard]] virtual Task<bool> reject(unsigned status) = 0;
  [[nodiscard]] virtual Task<bool> send(std::string data, bool binary) = 0;
  [[nodiscard]] virtual Task<bool> ping() = 0;
  /// Sends a close frame (no payload when `code` is absent) and waits for
  /// the answer.
  [[nodiscard]] virtual Task<bool> close(std::optional<std::uint16_t> code, std::string reason) = 0;
  /// The next message; nothing on close or error (see close_code()).
  [[nodiscard]] virtual Task<std::optional<Message>> read() = 0;
  /// The close code the client sent, once read() has seen it.
  [[nodiscard]] virtual std::optional<std::uint16_t> close_code() const = 0;
  /// Writes bytes below the WebSocket layer (after TLS).
  [[nodiscard]] virtual Task<bool> write_raw(std::string bytes) = 0;
  /// Closes the TCP connection at once, without TLS or WebSocket goodbyes.
  virtual void drop() = 0;
};

/// Accepts connections on 127.0.0.1 (free port) and runs `handler` for each.
class WsServer {
 public:
  using Handler = std::function<Task<void>(std::shared_ptr<ServerConn>)>;
  WsServer(boost::asio::io_context& io, ServerTls tls, Handler handler);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] int accepted() const;
  /// Number of TLS handshakes that resumed an earlier session.
  [[nodiscard]] int resumed() const;
  /// Stops accepting.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ferrule::transports::websocket::testing

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_WS_SERVER_H
