// ws_stream.h - the program's one WebSocket stream type, and the shared
// state of an open connection's write half and read half.
//
// Heavy (Beast); include only from .cpp files of the transports.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_WS_STREAM_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_WS_STREAM_H

#include <atomic>
#include <cstddef>
#include <memory>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "ferrule/transports/websocket/src/detail/any_stream.h"

namespace ferrule::transports::websocket::detail {

/// WebSocket over AnyStream, without the permessage-deflate extension
/// (which the connection never offers).
using WsStream = boost::beast::websocket::stream<AnyStream, /*deflateSupported=*/false>;

/// Largest incoming message; a longer one is a read error.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;

/// The WebSocket stream shared by a connection's write half and read half.
/// When both halves are gone the TCP connection is closed, which also ends a
/// read that may still be pending.
struct SharedStream : std::enable_shared_from_this<SharedStream> {
  explicit SharedStream(AnyStream stream);

  /// Called by each Half as it goes; the last one closes the connection.
  void release_half();

  WsStream ws;
  /// The frame loop's read buffer. It keeps its capacity from message to
  /// message (never more than the largest message allowed).
  boost::beast::flat_buffer buffer{kMaxMessageBytes};
  /// Where the frame loop's pending read reports.
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)> read_done;
  std::atomic<int> halves{0};
};

/// One of the two owners of a SharedStream's connection.
class Half {
 public:
  explicit Half(std::shared_ptr<SharedStream> shared);
  Half(Half&&) noexcept = default;
  Half& operator=(Half&&) = delete;
  ~Half();
  [[nodiscard]] SharedStream& operator*() const noexcept { return *shared_; }
  /// The shared stream itself, for a caller that must keep it alive.
  [[nodiscard]] const std::shared_ptr<SharedStream>& shared() const noexcept { return shared_; }

 private:
  std::shared_ptr<SharedStream> shared_;
};

}  // namespace ferrule::transports::websocket::detail

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_WS_STREAM_H
