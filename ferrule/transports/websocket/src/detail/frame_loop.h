// frame_loop.h - the task that alone reads an open connection and turns its
// messages into transport events.
//
// Heavy (Beast); include only from .cpp files of the transport.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_FRAME_LOOP_H
#define FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_FRAME_LOOP_H

#include <memory>

#include <boost/beast/core/flat_buffer.hpp>

#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/transports/websocket/src/detail/stop_signal.h"
#include "ferrule/transports/websocket/src/detail/ws_stream.h"

namespace ferrule::transports::websocket::detail {

/// Reads messages until the stop signal fires, the server closes, reading
/// fails or the stream ends; sends one DataReceived per binary message and
/// one Disconnected with the reason at the end. Holds `read_half` for its
/// whole life.
[[nodiscard]] ferrule::ferrobase::support::Task<void> frame_loop(std::shared_ptr<SharedStream> shared, Half read_half,
                                                     ferrule::ferrobase::transport::EventSender events, StopReceiver stop);

/// The message in `buffer` as an event payload of its own; `buffer` is left
/// empty but keeps its capacity for the next message.
[[nodiscard]] ferrule::ferrobase::transport::SharedBytes take_payload(boost::beast::flat_buffer& buffer);

}  // namespace ferrule::transports::websocket::detail

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_SRC_DETAIL_FRAME_LOOP_H
