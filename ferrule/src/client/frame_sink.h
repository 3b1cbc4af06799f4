// frame_sink.h - where the client writes its stanzas: the seam through
// which a connection plugs its writer into the client. The connection
// loop plugs in its Noise socket (NoiseSocketSink); a test plugs in its
// own connection to the local test service.
#ifndef FERRULE_SRC_CLIENT_FRAME_SINK_H
#define FERRULE_SRC_CLIENT_FRAME_SINK_H

#include <expected>
#include <memory>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/request/client_error.h"

namespace ferrule::ferrobase::socket {
class NoiseSocket;
}  // namespace ferrule::ferrobase::socket

namespace ferrule::client {

using ferrule::ferrobase::binary::SharedBytes;
using ferrule::request::ClientError;

/// The writer of one connection.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  /// Encrypts and writes one frame whose plaintext is `plaintext` (a
  /// marshalled stanza); the error says why it was not written. Runs on the
  /// client's executor; several sends may be under way at once.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_frame(
      SharedBytes plaintext) = 0;
};

/// The sink over a connection's Noise socket: its failures become
/// ClientError::EncryptSend.
class NoiseSocketSink final : public FrameSink {
 public:
  explicit NoiseSocketSink(std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket> socket)
      : socket_(std::move(socket)) {}
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_frame(
      SharedBytes plaintext) override;

 private:
  std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket> socket_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_FRAME_SINK_H
