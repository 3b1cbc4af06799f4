// listener_chat_channel.h - the chat channel over a Beast WebSocket.
//
// Each WebSocket operation costs as much to compile as the rest of the
// listener, so the operations' bodies live in units of their own, each
// instantiated there for both stream types:
//
//   listener_chat_accept_plain.cpp, listener_chat_accept_tls.cpp
//                               accept (its body: listener_chat_accept_impl.h)
//   listener_chat_read.cpp      read
//   listener_chat_write.cpp     write, close
//   listener_chat_reset.cpp     reset
//
// Only those units may define the members declared here: a unit that sees
// no body refers to the instantiation made in its unit.
#ifndef TESTKIT_LOCALSERVICE_DETAIL_LISTENER_CHAT_CHANNEL_H
#define TESTKIT_LOCALSERVICE_DETAIL_LISTENER_CHAT_CHANNEL_H

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <boost/beast/websocket/stream.hpp>

#include "testkit/localservice/detail/chat_channel.h"
#include "testkit/localservice/detail/listener_streams.h"

namespace testkit::localservice::detail {

/// A chat channel over a WebSocket on `Stream` (PlainStream or TlsStream).
template <class Stream>
class WsChannel final : public ChatChannel {
 public:
  /// Takes over `stream`, which has read the upgrade request and nothing
  /// more; messages up to `max_message` bytes are read.
  WsChannel(Stream stream, std::size_t max_message) : ws_(std::move(stream)) {
    ws_.read_message_max(max_message);
    ws_.binary(true);
  }

  /// Answers the upgrade `request`; false when the handshake failed.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> accept(ListenerRequest request);

  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<Bytes>> read() override;
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> write(Bytes message) override;
  ferrule::ferrobase::support::Task<void> close() override;

  void drop() override {
    boost::system::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(ws_).socket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void reset() override;

  [[nodiscard]] std::string end_reason() const override { return end_reason_.empty() ? "ended" : end_reason_; }

 private:
  boost::beast::websocket::stream<Stream> ws_;
  /// Set by read() when the connection ends.
  std::string end_reason_;
};

}  // namespace testkit::localservice::detail

#endif  // TESTKIT_LOCALSERVICE_DETAIL_LISTENER_CHAT_CHANNEL_H
