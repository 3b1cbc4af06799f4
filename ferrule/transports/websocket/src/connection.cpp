// connection.cpp - one open WebSocket connection: the WebSocketTransport
// through which the client writes and the frame loop that alone reads.
//
// [SECTION] stop signal and fair mutex
// [SECTION] shared stream state
// [SECTION] WebSocketTransport
// [SECTION] frame loop
// [SECTION] opening over a TCP socket
#include "ferrule/transports/websocket/src/detail/stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/transports/websocket/src/detail/log.h"
#include "ferrule/transports/websocket/src/detail/tls_config_impl.h"

namespace ferrule_websocket::detail {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
using ferrobase::transport::Connected;
using ferrobase::transport::DataReceived;
using ferrobase::transport::Disconnected;
using ferrobase::transport::DisconnectReason;
using ferrobase::transport::EventSender;
using ferrobase::transport::ReadError;
using ferrobase::transport::ServerClose;
using ferrobase::transport::SharedBytes;
using ferrobase::transport::StreamEnded;
using ferrobase::transport::TransportConnection;
using ferrobase::transport::TransportError;
using ferrobase::transport::UnknownReason;

/// Largest payload of one outgoing frame; longer messages are fragmented.
constexpr std::size_t kMaxFrameBytes = 4 * 1024 * 1024;
/// Smallest write buffer: outgoing data is masked and written in chunks of
/// the buffer's size.
constexpr std::size_t kFlushBytes = 8 * 1024;
/// Largest incoming message; a longer one is a read error.
constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
/// The read buffer is given back once it has grown past this.
constexpr std::size_t kKeptReadBufferBytes = 64 * 1024;
/// How long a close handshake started by `disconnect` may take.
constexpr auto kCloseTimeout = std::chrono::seconds(10);

using Wakeup = asio::experimental::concurrent_channel<void(error_code)>;

// [SECTION] stop signal and fair mutex

/// A latest-value broadcast of "stop" with one sender and one receiver.
struct StopState {
  explicit StopState(const asio::any_io_executor& executor) : wakeup(executor, 1) {}
  void wake() { (void)wakeup.try_send(error_code{}); }

  std::mutex mutex;
  std::uint64_t version = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
  Wakeup wakeup;
};

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopState> state) : state_(std::move(state)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) = delete;
  ~StopSender() {
    if (!state_) return;
    {
      const std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->wake();
  }

  /// Changes the value when the receiver still listens.
  void set() {
    {
      const std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return;
      ++state_->version;
    }
    state_->wake();
  }

 private:
  std::shared_ptr<StopState> state_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopState> state) : state_(std::move(state)) {}
  StopReceiver(StopReceiver&&) noexcept = default;
  StopReceiver& operator=(StopReceiver&&) = delete;
  ~StopReceiver() {
    if (!state_) return;
    const std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }

  /// True when the value changed or the sender has gone.
  [[nodiscard]] bool fired() const {
    const std::lock_guard lock(state_->mutex);
    return state_->version != 0 || !state_->sender_alive;
  }

  /// Returns once fired (or when cancelled).
  ferrule_support::Task<void> wait() {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto state = state_;
    for (;;) {
      if (fired()) co_return;
      auto [ec] = co_await state->wakeup.async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
    }
  }

 private:
  std::shared_ptr<StopState> state_;
};

/// An async mutex that serves waiters in the order they asked.
class FairMutex {
 public:
  explicit FairMutex(const asio::any_io_executor& executor) : token_(executor, 1) {
    (void)token_.try_send(error_code{});
  }
  /// False when the wait was cancelled (the lock is then not held).
  ferrule_support::Task<bool> lock() {
    auto [ec] = co_await token_.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }
  void unlock() { (void)token_.try_send(error_code{}); }

 private:
  Wakeup token_;
};

struct Unlocker {
  FairMutex* mutex;
  ~Unlocker() { mutex->unlock(); }
};

// [SECTION] shared stream state

/// The WebSocket stream shared by its write half and its read half. When both
/// halves are gone the TCP connection is closed, which also ends a read that
/// may still be pending.
template <class Ws>
struct SharedStream : std::enable_shared_from_this<SharedStream<Ws>> {
  template <class... Args>
  explicit SharedStream(Args&&... args)
      : ws(std::forward<Args>(args)...), read_done(ws.get_executor(), 1) {}

  void release_half() {
    if (halves.fetch_sub(1) != 1) return;
    asio::post(ws.get_executor(), [self = this->shared_from_this()] {
      beast::get_lowest_layer(self->ws).close();
    });
  }

  Ws ws;
  beast::flat_buffer buffer;
  asio::experimental::concurrent_channel<void(error_code, std::size_t)> read_done;
  std::atomic<int> halves{0};
};

/// One of the two owners of a SharedStream's connection.
template <class Ws>
class Half {
 public:
  explicit Half(std::shared_ptr<SharedStream<Ws>> shared) : shared_(std::move(shared)) { ++shared_->halves; }
  Half(Half&&) noexcept = default;
  Half& operator=(Half&&) = delete;
  ~Half() {
    if (shared_) shared_->release_half();
  }
  [[nodiscard]] SharedStream<Ws>& operator*() const { return *shared_; }

 private:
  std::shared_ptr<SharedStream<Ws>> shared_;
};

// [SECTION] WebSocketTransport

template <class Ws>
class WebSocketTransport final : public ferrobase::transport::Transport,
                                 public std::enable_shared_from_this<WebSocketTransport<Ws>> {
 public:
  WebSocketTransport(const asio::any_io_executor& executor, StopSender shutdown, Half<Ws> sink)
      : shutdown_(std::move(shutdown)), mutex_(executor), sink_(std::move(sink)) {}

  ferrule_support::Task<std::expected<void, TransportError>> send(SharedBytes data) override {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto self = this->shared_from_this();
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

  ferrule_support::Task<void> disconnect() override {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto self = this->shared_from_this();
    // Stop the reader first, so that it stops even while a long send holds
    // the lock.
    shutdown_.set();
    if (!co_await mutex_.lock()) co_return;
    const Unlocker unlock{&mutex_};
    if (!sink_) co_return;
    auto half = std::make_shared<Half<Ws>>(std::move(*sink_));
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
  std::optional<Half<Ws>> sink_;
};

// [SECTION] frame loop

SharedBytes take_payload(beast::flat_buffer& buffer) {
  const auto bytes = buffer.cdata();
  auto payload = SharedBytes::copy_of({static_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  buffer.consume(bytes.size());
  if (buffer.capacity() > kKeptReadBufferBytes) buffer.shrink_to_fit();
  return payload;
}

template <class Ws>
ferrule_support::Task<void> frame_loop(std::shared_ptr<SharedStream<Ws>> shared, Half<Ws> read_half,
                                       EventSender events, StopReceiver stop) {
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
    if (!ec) {
      if (!ws.got_binary()) {
        shared->buffer.consume(shared->buffer.size());
        continue;
      }
      log::debug("<-- Received WebSocket data: {} bytes", size);
      // Built before the co_await: GCC 12 destroys brace-built temporaries
      // of a co_await expression twice.
      ferrobase::transport::TransportEvent event = DataReceived{take_payload(shared->buffer)};
      auto sent = co_await (stop.wait() || events.send(std::move(event)));
      if (sent.index() == 0) break;
      if (!std::get<1>(sent)) {
        log::warn("Event receiver dropped");
        break;
      }
      continue;
    }
    if (ec == websocket::error::closed) {
      const auto& close = ws.reason();
      const std::uint16_t code = close.code == websocket::close_code::none ? 1005 : close.code;
      reason = ServerClose{code, std::string(close.reason.data(), close.reason.size())};
      log::debug("Received close frame: {}", ferrobase::transport::to_string(reason));
      break;
    }
    if (ec == asio::error::eof) {
      reason = StreamEnded{};
      log::debug("WebSocket stream ended");
      break;
    }
    reason = ReadError{ec.message()};
    log::warn("WebSocket read error: {}", ec.message());
    break;
  }
  ferrobase::transport::TransportEvent last = Disconnected{std::move(reason)};
  (void)co_await events.send(std::move(last));
}

// [SECTION] opening over a TCP socket

template <class Ws>
ferrule_support::Task<std::expected<TransportConnection, OpenFailure>> upgrade_and_start(
    std::shared_ptr<SharedStream<Ws>> shared, Endpoint endpoint, std::optional<std::string> origin) {
  auto& ws = shared->ws;
  ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
    request.erase(http::field::user_agent);
    if (origin) request.set(http::field::origin, *origin);
  }));
  ws.read_message_max(kMaxMessageBytes);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(kFlushBytes);
  websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, endpoint.host_header, endpoint.target,
                                          asio::as_tuple(asio::use_awaitable));
  if (ec) {
    auto text = ec.message();
    if (response.result_int() != 0 && response.result_int() != 101)
      text = fmt::format("{} (HTTP status {})", text, response.result_int());
    co_return std::unexpected(OpenFailure{OpenStage::Upgrade, std::move(text)});
  }
  ws.binary(true);

  const auto executor = ws.get_executor();
  auto [events_tx, events_rx] = co_await ferrobase::transport::make_event_channel(ferrobase::transport::kEventCapacity);
  auto stop = std::make_shared<StopState>(executor);
  auto transport = std::make_shared<WebSocketTransport<Ws>>(executor, StopSender{stop}, Half<Ws>{shared});
  (void)events_tx.try_send(Connected{});
  asio::co_spawn(executor, frame_loop<Ws>(shared, Half<Ws>{shared}, std::move(events_tx), StopReceiver{stop}),
                 ferrule_support::log_stray_exception{"websocket-frame-loop"});
  co_return TransportConnection{std::move(transport), std::move(events_rx)};
}

}  // namespace

ferrule_support::Task<std::expected<TransportConnection, OpenFailure>> open_over_socket(
    asio::ip::tcp::socket socket, Endpoint endpoint, std::string server_name, OpenOptions options) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // TLS records and masked WebSocket chunks go out as separate writes; with
  // Nagle's algorithm the last small one of a message would wait for the
  // peer's delayed acknowledgement (tens of milliseconds).
  boost::system::error_code nodelay_error;
  socket.set_option(asio::ip::tcp::no_delay(true), nodelay_error);
  if (!endpoint.secure) {
    using Ws = websocket::stream<beast::tcp_stream>;
    auto shared = std::make_shared<SharedStream<Ws>>(beast::tcp_stream(std::move(socket)));
    co_return co_await upgrade_and_start<Ws>(std::move(shared), std::move(endpoint), std::move(options.origin));
  }
  if (!options.tls) co_return std::unexpected(OpenFailure{OpenStage::Tls, "no TLS configuration"});
  using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  auto& tls = options.tls->impl();
  auto shared = std::make_shared<SharedStream<Ws>>(beast::tcp_stream(std::move(socket)), tls.context);
  const auto session_key = fmt::format("{}:{}", server_name, endpoint.port);
  if (!tls.prepare(shared->ws.next_layer().native_handle(), server_name, session_key))
    co_return std::unexpected(OpenFailure{OpenStage::Tls, fmt::format("invalid server name: {}", server_name)});
  auto [ec] = co_await shared->ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                                asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(OpenFailure{OpenStage::Tls, ec.message()});
  co_return co_await upgrade_and_start<Ws>(std::move(shared), std::move(endpoint), std::move(options.origin));
}

}  // namespace ferrule_websocket::detail
