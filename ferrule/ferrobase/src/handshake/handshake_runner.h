// handshake_runner.h - the two transport steps of the connection handshake:
// writing the first frame (the stream intro and the client hello) and
// waiting for the server's next frame within a time limit.
//
//   ORVO_CO_TRY_VOID(co_await send_client_hello(conn.transport, hello, device.edge_routing_info));
//   framing::FrameDecoder decoder;
//   ORVO_CO_TRY(server_hello, co_await receive_frame(clock, conn.events, decoder));
//
// Log lines go to the target "ferrobase::handshake::runner".
#ifndef FERRULE_FERROBASE_SRC_HANDSHAKE_HANDSHAKE_RUNNER_H
#define FERRULE_FERROBASE_SRC_HANDSHAKE_HANDSHAKE_RUNNER_H

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/src/handshake/handshake_error.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::handshake {

using binary::Bytes;
using binary::SharedBytes;

/// How long receive_frame waits for one complete frame.
inline constexpr std::chrono::seconds kHandshakeFrameTimeout{20};

/// The longest handshake frame receive_frame accepts. A server hello is well
/// under 2 KiB (keys, a two-certificate chain and tags); the 16 MiB a frame
/// may announce are never buffered before the server has been
/// authenticated.
inline constexpr std::size_t kMaxHandshakeFrameLength = 65'536;

/// Writes, in one send on `transport`, the stream intro (with the
/// edge-routing pre-intro in front when `routing_info` is given and fits
/// the 3-byte length; too long routing info is left out with a warning),
/// then the 3-byte length of `hello` and `hello` itself. Fails with
/// TransportFailed when `hello` is too long to frame or the send fails.
[[nodiscard]] support::Task<std::expected<void, HandshakeError>> send_client_hello(
    std::shared_ptr<transport::Transport> transport, Bytes hello, std::optional<Bytes> routing_info);

/// The next complete frame's payload, waiting at most
/// kHandshakeFrameTimeout on `clock` from the call. A frame already
/// complete in `decoder` (left by an earlier call) is returned at once;
/// otherwise queued events are taken before the clock is consulted:
/// Connected is ignored, data is pushed into `decoder`, Disconnected fails
/// with Disconnected, the end of the events with EventStreamClosed, and the
/// time limit with Timeout. More than kMaxHandshakeFrameLength bytes
/// buffered without a complete frame fail with Core(UnexpectedDataLength)
/// naming "handshake frame". Bytes beyond the returned frame stay in
/// `decoder`. `events` and `decoder` belong to the connection being set up;
/// the caller awaits this call directly and keeps both alive until it
/// returns.
[[nodiscard]] support::Task<std::expected<SharedBytes, HandshakeError>> receive_frame(
    std::shared_ptr<support::Clock> clock, transport::EventReceiver& events,
    noise::framing::FrameDecoder& decoder);

}  // namespace ferrule::ferrobase::handshake

#endif  // FERRULE_FERROBASE_SRC_HANDSHAKE_HANDSHAKE_RUNNER_H
