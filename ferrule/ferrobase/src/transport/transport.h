// transport.h - the connection interface of the protocol client.
//
// The client never opens a socket itself. It asks a `TransportFactory` for a
// connection on every (re)connect and gets back a `Transport` to write on and
// an `EventReceiver` to read from:
//
//   ORVO_CO_TRY(conn, co_await factory->create_transport());
//   co_await conn.transport->send(frame);
//   while (auto event = co_await conn.events.receive()) { ... }
//
// What every implementation guarantees:
// - the first event is `Connected`; one `DataReceived` follows per binary
//   WebSocket message, in arrival order, payload unchanged; exactly one
//   `Disconnected` is the last event, after which `receive` yields nothing;
// - `send` writes one binary message per call; `disconnect` may be called at
//   any time, more than once, and never fails.
#ifndef FERRULE_FERROBASE_SRC_TRANSPORT_TRANSPORT_H
#define FERRULE_FERROBASE_SRC_TRANSPORT_TRANSPORT_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::transport {

using ferrule::ferrobase::binary::SharedBytes;

/// The error of a transport operation: a message text, shown as it is.
struct TransportError {
  std::string message;

  [[nodiscard]] const std::string& text() const noexcept { return message; }
  /// TransportError("text").
  [[nodiscard]] std::string debug_string(bool pretty = false) const;
};

// [SECTION] Disconnect reasons

/// The server sent a close frame. `code` is absent only when a peer-side
/// implementation constructs it so; the frame loop reports 1005 for an empty
/// close payload.
struct ServerClose {
  std::optional<std::uint16_t> code;
  std::string reason;
  friend bool operator==(const ServerClose&, const ServerClose&) = default;
};

/// The stream ended without a close frame.
struct StreamEnded {
  friend bool operator==(const StreamEnded&, const StreamEnded&) = default;
};

/// Reading failed; `text` is the WebSocket library's error text.
struct ReadError {
  std::string text;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

/// The read side was stopped from this side (disconnect or release).
struct UnknownReason {
  friend bool operator==(const UnknownReason&, const UnknownReason&) = default;
};

/// Why the read side of a connection ended.
using DisconnectReason = std::variant<ServerClose, StreamEnded, ReadError, UnknownReason>;
/// The protocol library's name for the same type.
using StreamEndReason = DisconnectReason;

/// The display text of a reason, e.g. "server close frame (code 1000: bye)".
[[nodiscard]] std::string to_string(const DisconnectReason& reason);
/// The debug form of a reason: ServerClose { code: Some(1000), reason: "bye" },
/// StreamEnded, ReadError("text") or Unknown.
[[nodiscard]] std::string debug_string(const DisconnectReason& reason, bool pretty = false);

// [SECTION] Events

/// Queued by the connect path before it returns; always the first event.
struct Connected {};
/// The payload of one binary WebSocket message.
struct DataReceived {
  SharedBytes data;
};
/// The last event of a connection.
struct Disconnected {
  DisconnectReason reason;
};

/// What the client receives, in order, on a connection's event channel.
using TransportEvent = std::variant<Connected, DataReceived, Disconnected>;

namespace detail {
struct EventChannelState;
}  // namespace detail

/// The receiving end of a connection's bounded event channel (64 events).
/// Move-only; releasing it closes the channel for the sender, which then
/// stops reading the socket. Use from one task at a time.
class EventReceiver {
 public:
  EventReceiver() = default;
  explicit EventReceiver(std::shared_ptr<detail::EventChannelState> state) noexcept;
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&& other) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  /// Waits for the next event; empty once the sender has gone and every
  /// queued event has been taken. Must run on an Asio executor.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<TransportEvent>> receive();

  /// The next event if one is queued, without waiting.
  [[nodiscard]] std::optional<TransportEvent> try_receive();

  /// True once the sender has gone and nothing is queued any more.
  [[nodiscard]] bool is_closed() const;

  /// Closes the channel from this side (as releasing the receiver does).
  void close() noexcept;

 private:
  std::shared_ptr<detail::EventChannelState> state_;
};

// [SECTION] Transport and factory

/// Buffer sizes a transport suggests to its users; all present by default.
struct SizeHints {
  std::optional<std::size_t> first = 16'384;
  std::optional<std::size_t> second = 16'384;
  std::optional<std::size_t> third = 32'768;
};

/// One connection's writing end. Shared: the client and its Noise socket hold
/// it. May be used from several tasks at once.
class Transport {
 public:
  virtual ~Transport() = default;

  /// Writes `data` as exactly one binary WebSocket message and flushes it.
  /// Fails with "Socket is closed" after `disconnect`.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<std::expected<void, TransportError>> send(
      SharedBytes data) = 0;

  /// Stops the reader and closes the write side with a normal close. Never
  /// fails; later calls return at once.
  virtual ferrule::ferrobase::support::Task<void> disconnect() = 0;

  /// Buffer sizes suggested to the transport's users.
  [[nodiscard]] virtual SizeHints size_hints() const { return SizeHints{}; }
};

/// What a successful connect hands back: the writing end and the events.
struct TransportConnection {
  std::shared_ptr<Transport> transport;
  EventReceiver events;
};

/// Opens connections for the protocol client, one per call; calls may
/// overlap. Shared by the client for its whole life.
class TransportFactory {
 public:
  virtual ~TransportFactory() = default;

  /// Connects and returns the transport, whose events already hold
  /// `Connected`, or an error carrying a message.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<std::expected<TransportConnection, TransportError>>
  create_transport() = 0;
};

}  // namespace ferrule::ferrobase::transport

#endif  // FERRULE_FERROBASE_SRC_TRANSPORT_TRANSPORT_H
