// websocket_connection.h - turning an upgraded WebSocket stream into the
// connection the protocol client uses: a Transport to write on and the
// events of its frame loop.
//
// Heavy (Beast); include only from .cpp files of the transport.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_WEBSOCKET_CONNECTION_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_WEBSOCKET_CONNECTION_H

#include <memory>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/transports/websocket/src/detail/ws_stream.h"

namespace ferrule::transports::websocket::detail {

/// Largest payload of one outgoing frame; longer messages are fragmented.
inline constexpr std::size_t kMaxFrameBytes = 4 * 1024 * 1024;
/// Smallest write buffer: outgoing data is masked and written in chunks of
/// the buffer's size.
inline constexpr std::size_t kFlushBytes = 8 * 1024;

/// Splits the upgraded stream of `shared` into the transport (write half)
/// and the frame loop (read half), queues Connected and starts the loop on
/// the stream's executor. Cannot fail.
[[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::transport::TransportConnection> start_connection(
    std::shared_ptr<SharedStream> shared);

}  // namespace ferrule::transports::websocket::detail

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_WEBSOCKET_CONNECTION_H
