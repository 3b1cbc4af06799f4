// framing.h - frames and the connection intro.
//
// Everything on the connection travels in frames: a 3-byte big-endian length
// and that many payload bytes. The first frame the client sends carries the
// connection intro in front of it:
//
//   auto intro = framing::build_intro(routing_info);
//   ORVO_TRY(first, framing::encode_frame(client_hello, intro.bytes));
//
//   framing::FrameDecoder decoder;        // one per connection
//   decoder.push(chunk);                  // every received chunk
//   while (auto frame = decoder.next_frame()) handle(*frame);
#ifndef FERRULE_FERROBASE_NOISE_SRC_FRAMING_H
#define FERRULE_FERROBASE_NOISE_SRC_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/noise/src/crypto_provider.h"

namespace ferrule::ferrobase::noise::framing {

using ferrule::ferrobase::binary::SharedBytes;

/// The largest payload length the 3-byte prefix can express.
inline constexpr std::size_t kMaxFrameLength = 0xFFFFFF;
/// Length of the frame prefix.
inline constexpr std::size_t kFramePrefixLength = 3;

/// The bytes sent in front of the first frame of a connection.
struct ConnectionIntro {
  Bytes bytes;
  /// Whether the routing information was placed in `bytes`.
  bool has_routing_info = false;
};

/// The plain intro "ZU" 06 03, or the routed one ("ED" 00 01, the routing
/// information with its 3-byte length, then "ZU" 06 03). Routing information
/// longer than the 3-byte length allows is dropped (has_routing_info false).
[[nodiscard]] ConnectionIntro build_intro(std::optional<ByteView> routing_info);

/// A payload too long for the 3-byte length prefix.
struct FrameTooLarge {
  /// The refused length.
  std::size_t got = 0;

  /// "Frame is too large (max: 16777216, got: <n>)".
  [[nodiscard]] std::string message() const;
  friend bool operator==(const FrameTooLarge&, const FrameTooLarge&) = default;
};

/// Appends the 3-byte big-endian `length` to `out`; nothing is written for a
/// length of 16,777,216 or more.
[[nodiscard]] std::expected<void, FrameTooLarge> write_length_prefix(std::size_t length, Bytes& out);

/// `prefix` (if any), the payload length, then the payload.
[[nodiscard]] std::expected<Bytes, FrameTooLarge> encode_frame(ByteView payload,
                                                               std::optional<ByteView> prefix = std::nullopt);

/// Cuts a received byte stream, arriving in chunks of any size, back into
/// frame payloads. Never fails: a frame that has not fully arrived waits for
/// more chunks. Large chunks are adopted and frames handed out without
/// copying; room reserved ahead for a partly received frame is capped at
/// 65,536 bytes per call, so an announced length alone never allocates much.
/// Owned by the task that runs the connection.
class FrameDecoder {
 public:
  FrameDecoder();

  /// Takes a received chunk.
  void push(SharedBytes chunk);

  /// The next complete frame payload (sharing the received bytes), or
  /// nothing while no complete frame is buffered.
  [[nodiscard]] std::optional<SharedBytes> next_frame();

  /// Bytes received and not yet taken as frames.
  [[nodiscard]] std::size_t buffered() const noexcept;
  /// Capacity of the growable receive buffer.
  [[nodiscard]] std::size_t capacity() const noexcept { return buffer_.capacity(); }
  /// Whether that buffer has grown beyond 65,536 bytes since it last shrank.
  [[nodiscard]] bool is_grown() const noexcept { return grown_; }

 private:
  [[nodiscard]] std::size_t adopted_remaining() const noexcept { return adopted_.size() - adopted_pos_; }
  void reserve_more(std::size_t additional);
  void move_adopted_into_buffer(std::size_t additional);
  [[nodiscard]] std::optional<SharedBytes> take_adopted_frame();

  /// Growable buffer of received bytes (used while no chunk is adopted).
  Bytes buffer_;
  /// An adopted chunk (or a completed buffer) that frames are sliced from,
  /// and how much of it has been taken. When it holds bytes, `buffer_` is
  /// empty: the adopted bytes always come first.
  SharedBytes adopted_;
  std::size_t adopted_pos_ = 0;
  bool grown_ = false;
};

}  // namespace ferrule::ferrobase::noise::framing

#endif  // FERRULE_FERROBASE_NOISE_SRC_FRAMING_H
