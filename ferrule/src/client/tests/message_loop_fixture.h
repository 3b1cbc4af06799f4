// message_loop_fixture.h - a client with an installed in-memory connection:
// the test plays the server, feeding transport events (frames encrypted
// with the connection's receive key) into the client's event channel, and
// reads what the client writes from the recording sink (test use).
#ifndef FERRULE_SRC_CLIENT_TESTS_MESSAGE_LOOP_FIXTURE_H
#define FERRULE_SRC_CLIENT_TESTS_MESSAGE_LOOP_FIXTURE_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/noise/src/crypto_provider.h"
#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/socket/noise_socket.h"
#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/handlers/router/stanza_router.h"

namespace ferrule::client::test {

namespace noise = ferrule::ferrobase::noise;
namespace transport = ferrule::ferrobase::transport;
using ferrule::handlers::router::AckPolicy;
using ferrule::handlers::router::HandlerOutcome;
using ferrule::handlers::router::StanzaHandler;

/// A transport that accepts every write and closes on request.
class NullTransport final : public transport::Transport {
 public:
  Task<std::expected<void, transport::TransportError>> send(SharedBytes) override {
    co_return std::expected<void, transport::TransportError>{};
  }
  Task<void> disconnect() override { co_return; }
};

/// Records the stanzas of its tag; answers with a set outcome and may run a
/// step of the test while it handles one.
class RecordingHandler final : public StanzaHandler {
 public:
  explicit RecordingHandler(std::string tag, AckPolicy policy = AckPolicy::RouterAcks,
                            HandlerOutcome outcome = HandlerOutcome{})
      : tag_(std::move(tag)), policy_(policy), outcome_(outcome) {}

  [[nodiscard]] std::string_view tag() const override { return tag_; }
  [[nodiscard]] AckPolicy ack_policy() const override { return policy_; }
  Task<HandlerOutcome> handle(std::shared_ptr<Client> client, NodePtr node) override {
    seen.push_back(node);
    if (on_handle) on_handle(*client);
    co_return outcome_;
  }

  std::vector<NodePtr> seen;
  std::function<void(Client&)> on_handle;

 private:
  std::string tag_;
  AckPolicy policy_;
  HandlerOutcome outcome_;
};

class MessageLoopFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    const auto channel = start(transport::make_event_channel(transport::kEventCapacity));
    settle();
    ASSERT_TRUE(channel->has_value());
    auto [sender, receiver] = std::move(**channel);
    sender_ = std::move(sender);
    noise::Key32 key{};
    key.fill(0x42);
    auto cipher = noise::CryptoProvider::active().aes256_gcm_cipher(key);
    ASSERT_TRUE(cipher.has_value());
    cipher_ = std::move(*cipher);
    socket_ = std::make_shared<ferrule::ferrobase::socket::NoiseSocket>(
        ferrule::ferrobase::socket::NoiseSocketRuntime{io_.get_executor(), pool_.get_executor()}, transport_,
        cipher_, cipher_);
    client_->install_connection(transport_, std::move(receiver), socket_);
    // Writes go to the recording sink; the event receiver and the socket
    // stay in their slots for the loop.
    client_->attach_connection(sink_);
  }

  /// Registers a recording handler for `tag`.
  std::shared_ptr<RecordingHandler> handle(std::string tag, AckPolicy policy = AckPolicy::RouterAcks,
                                           HandlerOutcome outcome = HandlerOutcome{}) {
    auto handler = std::make_shared<RecordingHandler>(std::move(tag), policy, outcome);
    EXPECT_TRUE(client_->stanza_router().add(handler));
    return handler;
  }

  /// The bytes of one frame as the server sends `node`: the length prefix
  /// and the stanza sealed under the next receive counter.
  noise::Bytes frame_of(const Node& node) { return frame_of_plaintext(marshal(node)); }

  noise::Bytes frame_of_plaintext(const noise::Bytes& plaintext) {
    auto sealed = cipher_->seal_copy(noise::make_nonce(next_counter_++), {}, plaintext);
    EXPECT_TRUE(sealed.has_value());
    auto framed = noise::framing::encode_frame(*sealed);
    EXPECT_TRUE(framed.has_value());
    return std::move(*framed);
  }

  /// `node` encoded with its flags byte (0: not compressed).
  static noise::Bytes marshal(const Node& node) {
    auto bytes = ferrule::ferrobase::binary::encoder::marshal(node);
    EXPECT_TRUE(bytes.has_value());
    return std::move(*bytes);
  }

  /// Queues one transport event and lets the client run.
  void feed(transport::TransportEvent event) {
    ASSERT_TRUE(sender_.try_send(std::move(event)));
    settle();
  }
  void feed_bytes(noise::Bytes bytes) { feed(transport::DataReceived{SharedBytes(std::move(bytes))}); }

  /// Concatenates frames into one received chunk.
  static noise::Bytes join(std::vector<noise::Bytes> frames) {
    noise::Bytes out;
    for (const auto& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
    return out;
  }

  /// The stanzas written with tag `tag`.
  [[nodiscard]] std::vector<Node> written(std::string_view tag) const {
    std::vector<Node> out;
    for (const auto& node : sink_->written) {
      if (node.tag.view() == tag) out.push_back(node);
    }
    return out;
  }

  std::shared_ptr<NullTransport> transport_ = std::make_shared<NullTransport>();
  transport::EventSender sender_;
  std::shared_ptr<const noise::Aes256GcmCipher> cipher_;
  std::shared_ptr<ferrule::ferrobase::socket::NoiseSocket> socket_;
  std::uint32_t next_counter_ = 0;
};

}  // namespace ferrule::client::test

#endif  // FERRULE_SRC_CLIENT_TESTS_MESSAGE_LOOP_FIXTURE_H
