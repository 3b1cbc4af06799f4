// websocket_connection.cpp - an open connection: the stream state its two
// halves share, the WebSocketTransport through which the client writes, and
// the start of the frame loop that alone reads.
#include "ferrule/transports/websocket/src/detail/websocket_connection.h"

#include <chrono>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferrobase/support/context_shutdown.h"
#include "ferrule/transports/websocket/src/detail/frame_loop.h"
#include "ferrule/transports/websocket/src/detail/log_target.h"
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
using ferrule::ferrobase::support::ContextShutdownListener;
using ferrule::ferrobase::support::notify_on_context_shutdown;

/// How long a close handshake started by `disconnect` may take.
constexpr auto kCloseTimeout = std::chrono::seconds(10);

/// What the transport holds of its io_context: the stop signal of the frame
/// loop and the write half. The user may keep the transport past the
/// io_context, so the io_context cuts this link when it shuts down; the
/// transport then behaves as after `disconnect`.
class WriterLink final : public ContextShutdownListener {
 public:
  WriterLink(StopSender stop, Half sink) : stop_(std::move(stop)), sink_(std::move(sink)) {}

  /// The stream to write on; null once the write half is gone.
  [[nodiscard]] std::shared_ptr<SharedStream> stream() const {
    const std::lock_guard lock(mutex_);
    return sink_ ? sink_->shared() : nullptr;
  }

  /// Stops the frame loop.
  void stop() {
    const std::lock_guard lock(mutex_);
    if (stop_) stop_->set();
  }

  /// Takes the write half out; empty when it is already gone.
  [[nodiscard]] std::optional<Half> take_sink() {
    const std::lock_guard lock(mutex_);
    return std::exchange(sink_, std::nullopt);
  }

  void on_context_shutdown() noexcept override {
    // Released outside the lock: their destructors wake the frame loop and
    // post the closing of the socket.
    std::unique_lock lock(mutex_);
    auto stop = std::exchange(stop_, std::nullopt);
    auto sink = std::exchange(sink_, std::nullopt);
    lock.unlock();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<StopSender> stop_;
  std::optional<Half> sink_;
};

class WebSocketTransport final : public ferrule::ferrobase::transport::Transport,
                                 public std::enable_shared_from_this<WebSocketTransport> {
 public:
  explicit WebSocketTransport(std::shared_ptr<WriterLink> link) : link_(std::move(link)) {}

  ferrule::ferrobase::support::Task<std::expected<void, TransportError>> send(SharedBytes data) override {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto self = shared_from_this();
    const auto hold = co_await mutex_.lock();
    const auto shared = link_->stream();
    if (!shared) co_return std::unexpected(TransportError{"Socket is closed"});
    ferrule::ferrobase::support::logger_for(kLogTarget)->debug("--> Sending {} bytes", data.size());
    auto& ws = shared->ws;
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
    link_->stop();
    // One turn of the event loop first: the frame loop, woken by the stop,
    // leaves before this task returns and its caller takes events, so a
    // message still waiting for room in the event channel is dropped, not
    // delivered after the disconnect.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    const auto hold = co_await mutex_.lock();
    auto sink = link_->take_sink();
    if (!sink) co_return;
    auto half = std::make_shared<Half>(std::move(*sink));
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
  std::shared_ptr<WriterLink> link_;
  ferrule::ferrobase::support::AsyncMutex mutex_;
};

}  // namespace

ferrule::ferrobase::support::Task<TransportConnection> start_connection(std::shared_ptr<SharedStream> shared) {
  co_await asio::this_coro::throw_if_cancelled(false);
  shared->ws.binary(true);
  const auto executor = shared->ws.get_executor();
  auto [events_tx, events_rx] =
      co_await ferrule::ferrobase::transport::make_event_channel(ferrule::ferrobase::transport::kEventCapacity);
  auto stop = std::make_shared<StopState>(executor);
  auto link = std::make_shared<WriterLink>(StopSender{stop}, Half{shared});
  notify_on_context_shutdown(executor, link);
  auto transport = std::make_shared<WebSocketTransport>(std::move(link));
  (void)events_tx.try_send(ferrule::ferrobase::transport::Connected{});
  asio::co_spawn(executor, frame_loop(shared, Half{shared}, std::move(events_tx), StopReceiver{stop}),
                 ferrule::ferrobase::support::log_stray_exception{"websocket-frame-loop"});
  co_return TransportConnection{std::move(transport), std::move(events_rx)};
}

}  // namespace ferrule::transports::websocket::detail
