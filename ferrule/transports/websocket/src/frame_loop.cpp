// frame_loop.cpp - the read side of an open connection.
#include "ferrule/transports/websocket/src/detail/frame_loop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/transports/websocket/src/detail/log_target.h"

namespace ferrule::transports::websocket::detail {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using ferrule::ferrobase::transport::DataReceived;
using ferrule::ferrobase::transport::Disconnected;
using ferrule::ferrobase::transport::DisconnectReason;
using ferrule::ferrobase::transport::ReadError;
using ferrule::ferrobase::transport::ServerClose;
using ferrule::ferrobase::transport::SharedBytes;
using ferrule::ferrobase::transport::StreamEnded;
using ferrule::ferrobase::transport::to_string;
using ferrule::ferrobase::transport::TransportEvent;
using ferrule::ferrobase::transport::UnknownReason;
using ferrule::ferrobase::support::logger_for;

SharedBytes take_payload(beast::flat_buffer& buffer) {
  const auto bytes = buffer.cdata();
  auto payload = SharedBytes::copy_of({static_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  buffer.consume(bytes.size());
  return payload;
}

namespace {

/// The reason a read error ends the loop with.
DisconnectReason reason_of(const error_code& ec, const WsStream& ws) {
  if (ec == websocket::error::closed) {
    const auto& close = ws.reason();
    const std::uint16_t code = close.code == websocket::close_code::none ? 1005 : close.code;
    return ServerClose{code, std::string(close.reason.data(), close.reason.size())};
  }
  if (ec == asio::error::eof) return StreamEnded{};
  return ReadError{ec.message()};
}

void log_end(const DisconnectReason& reason) {
  if (std::holds_alternative<ServerClose>(reason)) {
    logger_for(kLogTarget)->debug("Received close frame: {}", to_string(reason));
  } else if (std::holds_alternative<StreamEnded>(reason)) {
    logger_for(kLogTarget)->debug("WebSocket stream ended");
  } else if (const auto* error = std::get_if<ReadError>(&reason)) {
    logger_for(kLogTarget)->warn("WebSocket read error: {}", error->text);
  }
}

}  // namespace

ferrule::ferrobase::support::Task<void> frame_loop(std::shared_ptr<SharedStream> shared, Half read_half,
                                       ferrule::ferrobase::transport::EventSender events, StopReceiver stop) {
  using namespace asio::experimental::awaitable_operators;
  co_await asio::this_coro::throw_if_cancelled(false);
  (void)read_half;
  auto& ws = shared->ws;
  DisconnectReason reason = UnknownReason{};
  for (;;) {
    if (stop.fired()) break;
    // The read is never cancelled (that would break the stream for the close
    // handshake); when the loop stops first, its result is dropped later.
    ws.async_read(shared->buffer, [shared](error_code ec, std::size_t n) { (void)shared->read_done.try_send(ec, n); });
    auto first = co_await (stop.wait() || shared->read_done.async_receive(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 0 || stop.fired()) break;
    const auto [ec, size] = std::get<1>(first);
    if (ec) {
      reason = reason_of(ec, ws);
      log_end(reason);
      break;
    }
    if (!ws.got_binary()) {
      shared->buffer.consume(shared->buffer.size());
      continue;
    }
    logger_for(kLogTarget)->debug("<-- Received WebSocket data: {} bytes", size);
    // Built before the co_await: GCC 12 destroys brace-built temporaries of
    // a co_await expression twice.
    TransportEvent event = DataReceived{take_payload(shared->buffer)};
    auto sent = co_await (stop.wait() || events.send(std::move(event)));
    if (sent.index() == 0) break;
    if (!std::get<1>(sent)) {
      logger_for(kLogTarget)->warn("Event receiver dropped");
      break;
    }
  }
  TransportEvent last = Disconnected{std::move(reason)};
  (void)co_await events.send(std::move(last));
}

}  // namespace ferrule::transports::websocket::detail
