// wire_client.h - the client side of the end-to-end tests, built only from
// the project's own wire layer: the WebSocket transport, the Noise
// handshakes and frames, the Noise socket and the node codec.
//
//   auto client = co_await WireClient::connect(service->chat_url(), std::nullopt);
//   auto done = co_await (*client)->handshake_xx(keys, payload, anchor, clock);
//   co_await (*client)->send_node(NodeBuilder("iq").attr("id", "1").build());
//   auto answer = co_await (*client)->receive_node();
#ifndef TESTKIT_LOCALSERVICE_TESTS_SUPPORT_WIRE_CLIENT_H
#define TESTKIT_LOCALSERVICE_TESTS_SUPPORT_WIRE_CLIENT_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"

namespace ferrule::ferrobase::socket {
class NoiseSocket;
}  // namespace ferrule::ferrobase::socket

namespace testkit::localservice::e2e {

using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::noise::Bytes;

/// What a completed handshake tells the test.
struct HandshakeSummary {
  /// "XX", "IK" or "XXfallback".
  std::string pattern;
  /// The verified chain (full and fallback patterns).
  std::optional<ferrule::ferrobase::noise::ServerCertInfo> cert;
};

class WireClient {
 public:
  /// Opens a connection with the project's WebSocket transport; `ca_pem`
  /// is the extra trust anchor for wss.
  [[nodiscard]] static ferrule::ferrobase::support::Task<std::expected<std::unique_ptr<WireClient>, std::string>> connect(
      std::string url, std::optional<std::string> ca_pem);

  /// connect, then the full handshake (handshake_xx) with `static_pair`
  /// and the login `payload`: a connection ready for stanzas, or the
  /// first step's error.
  [[nodiscard]] static ferrule::ferrobase::support::Task<std::expected<std::unique_ptr<WireClient>, std::string>>
  connect_xx(std::string url, std::optional<std::string> ca_pem, ferrule::ferrobase::noise::NoiseKeyPair static_pair,
             Bytes payload, ferrule::ferrobase::noise::TrustAnchor anchor, const ferrule::ferrobase::support::Clock* clock);

  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  /// The full handshake; the error is the handshake's text.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<HandshakeSummary, std::string>> handshake_xx(
      ferrule::ferrobase::noise::NoiseKeyPair static_pair, Bytes payload, ferrule::ferrobase::noise::TrustAnchor anchor,
      const ferrule::ferrobase::support::Clock* clock);

  /// The resumed handshake with `server_key`, continuing with the fallback
  /// when the server answers with a full hello.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<HandshakeSummary, std::string>> handshake_ik(
      ferrule::ferrobase::noise::NoiseKeyPair static_pair, ferrule::ferrobase::noise::Key32 server_key, Bytes payload,
      ferrule::ferrobase::noise::TrustAnchor anchor, const ferrule::ferrobase::support::Clock* clock);

  /// Sends one stanza through the Noise socket (after a handshake).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, std::string>> send_node(Node node);
  /// Encrypts `plaintext` as the next frame without the socket (the frame
  /// counter is shared with nothing else: use it instead of send_node).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, std::string>> send_sealed(Bytes plaintext,
                                                                                   bool tamper);
  /// Writes bytes to the transport as they are.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, std::string>> send_raw(Bytes bytes);

  /// The next frame from the server, opened with the receiving key and
  /// decoded. A frame that does not open is an error and still uses up its
  /// counter, so the next one opens.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<Node, std::string>> receive_node();
  /// The next raw frame payload (during a handshake).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<ferrule::ferrobase::binary::SharedBytes, std::string>> receive_frame();
  /// Waits for the end of the connection; how it ended.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::string> wait_closed();

  [[nodiscard]] ferrule::ferrobase::support::Task<void> disconnect();

 private:
  explicit WireClient(ferrule::ferrobase::transport::TransportConnection connection);

  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, std::string>> send_first(Bytes client_hello);
  /// Keeps the keys and starts the Noise socket on `executor`.
  void install(ferrule::ferrobase::noise::TransportKeys keys, asio::any_io_executor executor);

  ferrule::ferrobase::transport::TransportConnection connection_;
  ferrule::ferrobase::noise::framing::FrameDecoder decoder_;
  std::optional<ferrule::ferrobase::noise::TransportKeys> keys_;
  std::unique_ptr<ferrule::ferrobase::socket::NoiseSocket> socket_;
  std::uint32_t receive_counter_ = 0;
  std::uint32_t raw_send_counter_ = 0;
  bool closed_ = false;
  std::string close_reason_;
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace testkit::localservice::e2e

#endif  // TESTKIT_LOCALSERVICE_TESTS_SUPPORT_WIRE_CLIENT_H
