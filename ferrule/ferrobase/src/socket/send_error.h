// send_error.h - the error of sending one encrypted frame.
//
// Its display text is the kind's text alone ("transport error"); the source
// says what went wrong underneath:
//
//   if (!sent) log("{}: {}", sent.error().message(), sent.error().source_text());
#ifndef FERRULE_FERROBASE_SRC_SOCKET_SEND_ERROR_H
#define FERRULE_FERROBASE_SRC_SOCKET_SEND_ERROR_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/noise/src/noise_error.h"

namespace ferrule::ferrobase::socket {

enum class EncryptSendErrorKind : std::uint8_t {
  Crypto = 0,         ///< encrypting failed, or the frame counter is exhausted
  Framing = 1,        ///< the encrypted frame is too long for the 3-byte prefix
  Transport = 2,      ///< the transport write that carried the frame failed
  Join = 3,           ///< never raised by the socket
  ChannelClosed = 4,  ///< the sender task is gone
  Poisoned = 5,       ///< an earlier write of this socket failed
};

/// The kind's text, e.g. "sender poisoned by an earlier transport failure".
[[nodiscard]] std::string_view to_string(EncryptSendErrorKind kind) noexcept;

class EncryptSendError;

/// The underlying cause of an EncryptSendError.
struct SendErrorSource {
  /// The underlying error's message.
  std::string text;
  /// The cipher layer's error, for Crypto failures.
  std::optional<ferrule::ferrobase::noise::NoiseError> noise;
  /// Set when one failed write is reported to several frames: every frame's
  /// error refers to this one failure (and reads as it).
  std::shared_ptr<const EncryptSendError> shared_failure;
};

/// The error of NoiseSocket::send_frame.
class EncryptSendError {
 public:
  EncryptSendError(EncryptSendErrorKind kind, SendErrorSource source)
      : kind_(kind), source_(std::move(source)) {}

  [[nodiscard]] static EncryptSendError crypto(ferrule::ferrobase::noise::NoiseError error);
  [[nodiscard]] static EncryptSendError framing(std::string message);
  [[nodiscard]] static EncryptSendError transport(std::string message);
  /// A Transport error that refers to `failure`, shared by several frames.
  [[nodiscard]] static EncryptSendError shared(std::shared_ptr<const EncryptSendError> failure);
  [[nodiscard]] static EncryptSendError channel_closed();
  [[nodiscard]] static EncryptSendError poisoned();

  [[nodiscard]] EncryptSendErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const SendErrorSource& source() const noexcept { return source_; }
  /// The source's message; a shared failure reads as the error it refers to.
  [[nodiscard]] const std::string& source_text() const noexcept { return source_.text; }
  /// The display text: the kind's text.
  [[nodiscard]] std::string message() const { return std::string(to_string(kind_)); }

 private:
  EncryptSendErrorKind kind_;
  SendErrorSource source_;
};

}  // namespace ferrule::ferrobase::socket

#endif  // FERRULE_FERROBASE_SRC_SOCKET_SEND_ERROR_H
