// any_stream.cpp - the plain and TLS layers of AnyStream. Every TCP and TLS
// operation of the WebSocket streams is instantiated here, once, for the
// type-erased completion handlers.
#include "ferrule/transports/websocket/src/detail/any_stream.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace ferrule::transports::websocket::detail {
namespace {

namespace beast = boost::beast;
using boost::system::error_code;

/// `handler` bound to `executor`, the stream's own. Beast's TCP stream
/// posts completions to the handler's executor with blocking.never, which
/// the executor of a type-erased handler does not offer in this Asio; the
/// stream's executor is the one the handler's task runs on (see AnyStream).
template <class Handler>
auto on_stream_executor(const asio::any_io_executor& executor, Handler handler) {
  return asio::bind_executor(executor, std::move(handler));
}

class PlainLayer final : public AnyStream::Layer {
 public:
  explicit PlainLayer(beast::tcp_stream stream) : stream_(std::move(stream)) {}

  void read_some(MutableBuffers buffers, AnyStream::IoHandler handler) override {
    stream_.async_read_some(buffers, on_stream_executor(executor(), std::move(handler)));
  }
  void write_some(ConstBuffers buffers, AnyStream::IoHandler handler) override {
    stream_.async_write_some(buffers, on_stream_executor(executor(), std::move(handler)));
  }
  void tls_handshake(asio::ssl::stream_base::handshake_type, AnyStream::DoneHandler handler) override {
    asio::post(stream_.get_executor(), [handler = std::move(handler)]() mutable {
      std::move(handler)(asio::error::operation_not_supported);
    });
  }
  void teardown(beast::role_type role, AnyStream::DoneHandler handler) override {
    beast::websocket::async_teardown(role, stream_.socket(), on_stream_executor(executor(), std::move(handler)));
  }
  void teardown(beast::role_type role, error_code& ec) override {
    beast::websocket::teardown(role, stream_.socket(), ec);
  }
  beast::tcp_stream& tcp() noexcept override { return stream_; }
  asio::any_io_executor executor() noexcept { return stream_.get_executor(); }
  void* native_tls_handle() noexcept override { return nullptr; }

 private:
  beast::tcp_stream stream_;
};

class TlsLayer final : public AnyStream::Layer {
 public:
  TlsLayer(beast::tcp_stream stream, asio::ssl::context& context) : stream_(std::move(stream), context) {}

  void read_some(MutableBuffers buffers, AnyStream::IoHandler handler) override {
    stream_.async_read_some(buffers, on_stream_executor(executor(), std::move(handler)));
  }
  void write_some(ConstBuffers buffers, AnyStream::IoHandler handler) override {
    // beast::ssl_stream gathers small buffers (a frame header and its
    // payload) into one TLS record.
    stream_.async_write_some(buffers, on_stream_executor(executor(), std::move(handler)));
  }
  void tls_handshake(asio::ssl::stream_base::handshake_type type, AnyStream::DoneHandler handler) override {
    stream_.async_handshake(type, on_stream_executor(executor(), std::move(handler)));
  }
  void teardown(beast::role_type role, AnyStream::DoneHandler handler) override {
    beast::async_teardown(role, stream_, on_stream_executor(executor(), std::move(handler)));
  }
  void teardown(beast::role_type role, error_code& ec) override { beast::teardown(role, stream_, ec); }
  beast::tcp_stream& tcp() noexcept override { return stream_.next_layer(); }
  asio::any_io_executor executor() noexcept { return stream_.get_executor(); }
  void* native_tls_handle() noexcept override { return stream_.native_handle(); }

 private:
  beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace

AnyStream::AnyStream(std::unique_ptr<Layer> layer) noexcept : layer_(std::move(layer)) {}

AnyStream::~AnyStream() = default;

AnyStream AnyStream::plain(beast::tcp_stream stream) {
  return AnyStream(std::make_unique<PlainLayer>(std::move(stream)));
}

AnyStream AnyStream::tls(beast::tcp_stream stream, asio::ssl::context& context) {
  return AnyStream(std::make_unique<TlsLayer>(std::move(stream), context));
}

AnyStream::executor_type AnyStream::get_executor() noexcept { return layer_->tcp().get_executor(); }

void AnyStream::close() noexcept {
  if (!layer_) return;
  error_code ec;
  layer_->tcp().socket().close(ec);
}

}  // namespace ferrule::transports::websocket::detail
