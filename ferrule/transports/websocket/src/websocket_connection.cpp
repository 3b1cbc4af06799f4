// websocket_connection.cpp - an open connection: the stream state its two
// halves share, the WebSocketTransport through which the client writes, and
// the start of the frame loop that alone reads.
#include "ferrule/transports/websocket/src/detail/websocket_connection.h"

#include <chrono>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/transports/websocket/src/detail/frame_loop.h"
#include "ferrule/transports/websocket/src/detail/log.h"
#include "ferrule/transports/websocket/src/detail/stop_signal.h"

namespace ferrule::transports::websocket::detail {

SharedStream::SharedStream(AnyStream stream) : ws(std::move(stream)), read_done(ws.get_executor(), 1) {}

void SharedStream::release_half() {
  if (halves.fetch_sub(1) != 1) return;
  asio::post(ws.get_executor(), [self = shared_from_this()] { self->ws.next_layer().close(); });
}

Half::Half(std::shared_ptr<SharedStream> shared) : shared_(std::move(shared)) { ++shared_->halves; }

Half::~Half() {
  if (shared_) shared_->release_half();
}

namespace {

namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using ferrule::ferrobase::transport::SharedBytes;
using ferrule::ferrobase::transport::TransportConnection;
using ferrule::ferrobase::transport::TransportError;

/// How long a close handshake started by `disconnect` may take.
constexpr auto kCloseTimeout = std::chrono::seconds(10);

class WebSocketTransport final : public ferrule::ferrobase::transport::Transport,
                                 public std::enable_shared_from_this<WebSocketTransport> {
 public:
  WebSocketTransport(const asio::any_io_executor& executor, StopSender shutdown, Half sink)
      : shutdown_(std::move(shutdown)), mutex_(executor), sink_(std::move(sink)) {}

  ferrule::ferrobase::support::Task<std::expected<void, TransportError>> send(SharedBytes data) override {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto self = shared_from_this();
    if (!co_await mutex_.lock()) co_return std::unexpected(TransportError{"WebSocket send error: cancelled"});
    const Unlocker unlock{&mutex_};
    if (!sink_) co_return std::unexpected(TransportError{"Socket is closed"});
    log::debug("--> Sending {} bytes", data.size());
    auto& ws = (**sink_).ws;
    const bool fragment = data.size() > kMaxFrameBytes;
    ws.auto_fragment(fragment);
    ws.write_buffer_bytes(fragment ? kMaxFrameBytes : kFlushBytes);
    ws.binary(true);
    auto [ec, written] = co_await ws.async_write(asio::buffer(data.data(), data.size()),
                                                 asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (ec) co_return std::unexpected(TransportError{fmt::format("WebSocket send error: {}", ec.message())});
    co_return std::expected<void, TransportError>{};
  }

  ferrule::ferrobase::support::Task<void> disconnect() override {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto self = shared_from_this();
    // Stop the reader first, so that it stops even while a long send holds
    // the lock.
    shutdown_.set();
    if (!co_await mutex_.lock()) co_return;
    const Unlocker unlock{&mutex_};
    if (!sink_) co_return;
    auto half = std::make_shared<Half>(std::move(*sink_));
    sink_.reset();
    auto& ws = (**half).ws;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kCloseTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    // The close frame goes out now; the server's answer is not awaited. The
    // write half lives until the close handshake ends or times out.
    ws.async_close(websocket::close_code::normal, [half](error_code) {});
  }

 private:
  StopSender shutdown_;
  FairMutex mutex_;
  std::optional<Half> sink_;
};

}  // namespace

ferrule::ferrobase::support::Task<TransportConnection> start_connection(std::shared_ptr<SharedStream> shared) {
  co_await asio::this_coro::throw_if_cancelled(false);
  shared->ws.binary(true);
  const auto executor = shared->ws.get_executor();
  auto [events_tx, events_rx] = co_await ferrule::ferrobase::transport::make_event_channel(ferrule::ferrobase::transport::kEventCapacity);
  auto stop = std::make_shared<StopState>(executor);
  auto transport = std::make_shared<WebSocketTransport>(executor, StopSender{stop}, Half{shared});
  (void)events_tx.try_send(ferrule::ferrobase::transport::Connected{});
  asio::co_spawn(executor, frame_loop(shared, Half{shared}, std::move(events_tx), StopReceiver{stop}),
                 ferrule::ferrobase::support::log_stray_exception{"websocket-frame-loop"});
  co_return TransportConnection{std::move(transport), std::move(events_rx)};
}

}  // namespace ferrule::transports::websocket::detail
