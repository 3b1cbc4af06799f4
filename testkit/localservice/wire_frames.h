// wire_frames.h - the service's reading of the byte stream a client sends:
// the connection intro in front of the first frame, then frames (a 3-byte
// big-endian length and that many bytes).
//
//   ClientStream stream(kDefaultMaxFrameLength);
//   stream.push(message_bytes);
//   while (true) {
//     auto frame = stream.next_frame();
//     if (!frame) refuse(frame.error());     // wrong intro, oversized frame
//     if (!*frame) break;                    // wait for more bytes
//     handle(**frame);
//   }
//
// Written apart from the client's framing code. A real server refuses a
// wrong intro and a frame longer than it accepts; so does this one, before
// it buffers the frame.
#ifndef TESTKIT_LOCALSERVICE_WIRE_FRAMES_H
#define TESTKIT_LOCALSERVICE_WIRE_FRAMES_H

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "testkit/localservice/service_keys.h"

namespace testkit::localservice {

/// The longest frame the service accepts from a client by default.
inline constexpr std::size_t kDefaultMaxFrameLength = 1 << 20;
/// The longest length the 3-byte prefix can express.
inline constexpr std::size_t kMaxFrameLengthOnWire = 0xFFFFFF;

/// Why the service refused the client's byte stream.
struct StreamRefusal {
  std::string reason;
  [[nodiscard]] std::string message() const { return reason; }
};

/// The client's side of a connection, cut into the intro and frames.
class ClientStream {
 public:
  explicit ClientStream(std::size_t max_frame_length = kDefaultMaxFrameLength);

  /// Appends received bytes.
  void push(ByteView bytes);

  /// The next whole frame's payload, none while more bytes are needed, or a
  /// refusal (which is final).
  [[nodiscard]] std::expected<std::optional<Bytes>, StreamRefusal> next_frame();

  /// The routing information the intro carried, once the intro was read.
  [[nodiscard]] const std::optional<Bytes>& routing_info() const noexcept { return routing_info_; }
  [[nodiscard]] bool intro_read() const noexcept { return intro_read_; }

 private:
  [[nodiscard]] std::expected<bool, StreamRefusal> read_intro();

  Bytes buffer_;
  std::size_t consumed_ = 0;
  std::size_t max_frame_length_;
  bool intro_read_ = false;
  std::optional<Bytes> routing_info_;
};

/// The 3-byte big-endian length of `payload` followed by it; `payload` must
/// not be longer than kMaxFrameLengthOnWire.
[[nodiscard]] Bytes frame_bytes(ByteView payload);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_WIRE_FRAMES_H
