// any_stream.h - one byte-stream type for plain and TLS connections.
//
// Beast's WebSocket stream is a template over the stream below it, and each
// of its operations is a large template: over two stream types (TCP, TLS
// over TCP) every operation would be compiled twice. AnyStream hides the
// layer below behind virtual calls with type-erased completion handlers, so
// that `websocket::stream<AnyStream>` is the only WebSocket stream type of
// the program (client and test server alike) and the TCP and TLS operations
// are compiled once, in any_stream.cpp.
//
//   auto stream = AnyStream::tls(beast::tcp_stream(std::move(socket)), context);
//   co_await stream.async_tls_handshake(ssl::stream_base::client, token);
//   WsStream ws(std::move(stream));
//
// Heavy (Asio, Beast); include only from .cpp files of the transports.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_ANY_STREAM_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_ANY_STREAM_H

#include <array>
#include <cstddef>
#include <memory>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::transports::websocket::detail {

/// The first buffers (at most kMaxBuffers, empty ones skipped) of a buffer
/// sequence, held by value. A read or write of "some" bytes may use fewer
/// buffers than it was given.
template <class Buffer>
class BufferArray {
 public:
  static constexpr std::size_t kMaxBuffers = 8;
  using value_type = Buffer;
  using const_iterator = const Buffer*;

  template <class Sequence>
  explicit BufferArray(const Sequence& sequence) {
    const auto end = asio::buffer_sequence_end(sequence);
    for (auto it = asio::buffer_sequence_begin(sequence); it != end && count_ < kMaxBuffers; ++it) {
      const Buffer buffer(*it);
      if (buffer.size() > 0) items_[count_++] = buffer;
    }
  }

  [[nodiscard]] const Buffer* begin() const noexcept { return items_.data(); }
  [[nodiscard]] const Buffer* end() const noexcept { return items_.data() + count_; }

 private:
  std::array<Buffer, kMaxBuffers> items_{};
  std::size_t count_ = 0;
};

using MutableBuffers = BufferArray<asio::mutable_buffer>;
using ConstBuffers = BufferArray<asio::const_buffer>;

/// A byte stream over a TCP connection, with or without TLS. Move-only.
/// Meets Beast's AsyncStream requirements and its teardown and close hooks.
/// Completions run on the stream's executor (the socket's), which must be
/// the executor of the tasks that use the stream.
class AnyStream {
 public:
  using executor_type = asio::any_io_executor;
  using IoHandler = asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = asio::any_completion_handler<void(boost::system::error_code)>;

  /// The concrete layer; implemented in any_stream.cpp only.
  class Layer {
   public:
    virtual ~Layer() = default;
    virtual void read_some(MutableBuffers buffers, IoHandler handler) = 0;
    virtual void write_some(ConstBuffers buffers, IoHandler handler) = 0;
    virtual void tls_handshake(asio::ssl::stream_base::handshake_type type, DoneHandler handler) = 0;
    virtual void teardown(boost::beast::role_type role, DoneHandler handler) = 0;
    virtual void teardown(boost::beast::role_type role, boost::system::error_code& ec) = 0;
    [[nodiscard]] virtual boost::beast::tcp_stream& tcp() noexcept = 0;
    /// OpenSSL's SSL object of a TLS layer; null for a plain one.
    [[nodiscard]] virtual void* native_tls_handle() noexcept = 0;
  };

  /// A plain TCP stream.
  [[nodiscard]] static AnyStream plain(boost::beast::tcp_stream stream);
  /// A TLS stream over `stream`; `context` must outlive it. The handshake
  /// is still to be run (async_tls_handshake).
  [[nodiscard]] static AnyStream tls(boost::beast::tcp_stream stream, asio::ssl::context& context);

  AnyStream(AnyStream&&) noexcept = default;
  AnyStream& operator=(AnyStream&&) noexcept = default;
  ~AnyStream();

  [[nodiscard]] executor_type get_executor() noexcept;
  /// The TCP stream at the bottom (time limits, socket options, closing).
  [[nodiscard]] boost::beast::tcp_stream& tcp() noexcept { return layer_->tcp(); }
  /// OpenSSL's SSL object (an SSL*) of a TLS stream; null for a plain one.
  [[nodiscard]] void* native_tls_handle() noexcept { return layer_->native_tls_handle(); }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Layer* layer, MutableBuffers array) { layer->read_some(array, std::move(handler)); },
        token, layer_.get(), MutableBuffers(buffers));
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Layer* layer, ConstBuffers array) { layer->write_some(array, std::move(handler)); },
        token, layer_.get(), ConstBuffers(buffers));
  }

  /// Runs the TLS handshake; fails at once on a plain stream.
  template <class Token>
  auto async_tls_handshake(asio::ssl::stream_base::handshake_type type, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, Layer* layer, asio::ssl::stream_base::handshake_type t) {
          layer->tls_handshake(t, std::move(handler));
        },
        token, layer_.get(), type);
  }

  /// Beast's hooks: the WebSocket closing handshake's end (TLS shutdown or
  /// TCP shutdown) and the closing of the socket on a WebSocket time-out.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, AnyStream& stream, Handler&& handler) {
    stream.layer_->teardown(role, DoneHandler(std::forward<Handler>(handler)));
  }
  friend void teardown(boost::beast::role_type role, AnyStream& stream, boost::system::error_code& ec) {
    stream.layer_->teardown(role, ec);
  }
  friend void beast_close_socket(AnyStream& stream) { stream.close(); }

  /// Closes the TCP connection at once.
  void close() noexcept;

 private:
  explicit AnyStream(std::unique_ptr<Layer> layer) noexcept;
  std::unique_ptr<Layer> layer_;
};

}  // namespace ferrule::transports::websocket::detail

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_ANY_STREAM_H
