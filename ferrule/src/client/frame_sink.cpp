// frame_sink.cpp - the Noise socket as the client's frame sink.
#include "ferrule/src/client/frame_sink.h"

#include "ferrule/ferrobase/src/socket/noise_socket.h"

namespace ferrule::client {

ferrule::ferrobase::support::Task<std::expected<void, ClientError>> NoiseSocketSink::send_frame(
    SharedBytes plaintext) {
  // The socket is kept alive by this task until the write's outcome is in.
  const auto socket = socket_;
  auto sent = co_await socket->send_frame(std::move(plaintext));
  if (!sent) co_return std::unexpected(ClientError::encrypt_send(std::move(sent).error()));
  co_return std::expected<void, ClientError>{};
}

}  // namespace ferrule::client
