// The service's responder against the project's client handshakes, without
// a network: both sides must derive the same transport keys.
#include "testkit/localservice/noise_responder.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/noise/src/handshake.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferroschema/proto/handshake.pb.h"
#include "testkit/localservice/cert_chain_builder.h"

namespace testkit::localservice {
namespace {

namespace noise = ferrule::ferrobase::noise;

class NoiseResponderTest : public ::testing::Test {
 protected:
  Bytes chain() const {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
    return authority_.build(authority_.valid_chain(server_.public_key, static_cast<std::uint64_t>(now)));
  }
  noise::TrustAnchor anchor() const { return {authority_.root_public_key(), authority_.root_serial()}; }

  /// Both directions carry a frame: the keys agree.
  void expect_keys_agree(const noise::TransportKeys& client, const ServerTransportKeys& server) {
    const Bytes hello = {'h', 'i'};
    const auto from_client = noise::seal_with_counter(*client.send, 0, hello);
    ASSERT_TRUE(from_client);
    EXPECT_EQ(open_frame(server.from_client, 0, *from_client), hello);
    const auto from_server = seal_frame(server.to_client, 0, hello);
    const auto opened = noise::open_with_counter(*client.receive, 0, from_server);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, hello);
  }

  ferrule::ferrobase::support::ManualClock clock_;
  const KeySource keys_ = KeySource::from_seed("responder-test");
  const CertAuthority authority_ = CertAuthority::create(keys_);
  const DhKeyPair server_ = keys_.dh_pair("server");
  const noise::NoiseKeyPair client_static_ = noise::generate_keypair();
  const Bytes payload_ = {'l', 'o', 'g', 'i', 'n'};
};

TEST_F(NoiseResponderTest, FullHandshakeAgreesWithTheProjectsClient) {
  auto client = noise::XxHandshake::create(client_static_, payload_, noise::kPrologue, anchor());
  NoiseResponder responder(server_, chain());
  const auto server_hello = responder.read_client_hello(client.client_hello());
  ASSERT_TRUE(server_hello) << server_hello.error().reason;
  EXPECT_FALSE(responder.is_complete());
  const auto finish = client.read_server_hello(*server_hello, clock_);
  ASSERT_TRUE(finish) << finish.error().message();
  ASSERT_TRUE(responder.read_client_finish(*finish));
  EXPECT_TRUE(responder.is_complete());
  EXPECT_EQ(responder.pattern(), HandshakePattern::Xx);
  EXPECT_EQ(responder.client_static(), client_static_.public_key);
  EXPECT_EQ(responder.client_payload(), payload_);
  const auto result = std::move(client).finish();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->cert.leaf_key, server_.public_key);
  expect_keys_agree(result->keys, responder.transport_keys());
}

TEST_F(NoiseResponderTest, ResumedHandshakeWithTheServersKeyCompletesAtOnce) {
  auto client = noise::IkHandshake::create(client_static_, server_.public_key, payload_, noise::kPrologue);
  const auto hello = client.client_hello();
  ASSERT_TRUE(hello);
  NoiseResponder responder(server_, chain());
  const auto server_hello = responder.read_client_hello(*hello);
  ASSERT_TRUE(server_hello) << server_hello.error().reason;
  EXPECT_TRUE(responder.is_complete());
  EXPECT_EQ(responder.pattern(), HandshakePattern::Ik);
  EXPECT_EQ(responder.client_payload(), payload_);
  auto outcome = std::move(client).read_server_hello(*server_hello);
  ASSERT_TRUE(outcome) << outcome.error().message();
  const auto* complete = std::get_if<noise::IkComplete>(&*outcome);
  ASSERT_NE(complete, nullptr);
  expect_keys_agree(complete->keys, responder.transport_keys());
}

TEST_F(NoiseResponderTest, ResumedAttemptWithAnOldKeyFallsBack) {
  const auto old_key = keys_.dh_pair("old-server").public_key;
  auto client = noise::IkHandshake::create(client_static_, old_key, payload_, noise::kPrologue);
  const auto hello = client.client_hello();
  ASSERT_TRUE(hello);
  NoiseResponder responder(server_, chain());
  const auto server_hello = responder.read_client_hello(*hello);
  ASSERT_TRUE(server_hello) << server_hello.error().reason;
  EXPECT_EQ(responder.pattern(), HandshakePattern::XxFallback);
  EXPECT_FALSE(responder.is_complete());
  auto outcome = std::move(client).read_server_hello(*server_hello);
  ASSERT_TRUE(outcome) << outcome.error().message();
  auto* fallback = std::get_if<noise::IkFallback>(&*outcome);
  ASSERT_NE(fallback, nullptr);
  auto continued = noise::XxFallbackHandshake::create(std::move(fallback->seed), noise::kPrologue, anchor());
  const auto finish = continued.read_server_hello(clock_);
  ASSERT_TRUE(finish) << finish.error().message();
  ASSERT_TRUE(responder.read_client_finish(*finish));
  EXPECT_EQ(responder.client_payload(), payload_);
  const auto result = std::move(continued).finish();
  ASSERT_TRUE(result);
  expect_keys_agree(result->keys, responder.transport_keys());
}

Bytes encoded(const ferrule::ferroschema::HandshakeMessage& message) {
  const auto text = message.SerializeAsString();
  return Bytes(text.begin(), text.end());
}

TEST_F(NoiseResponderTest, RefusesClientHellosItCannotRead) {
  ferrule::ferroschema::HandshakeMessage no_hello;
  no_hello.mutable_client_finish()->set_static_("x");
  ferrule::ferroschema::HandshakeMessage short_key;
  short_key.mutable_client_hello()->set_ephemeral(std::string(31, 'e'));
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {Bytes{0x12, 0x05}, "client hello is not a handshake message"},
      {encoded(no_hello), "handshake message carries no client hello"},
      {encoded(short_key), "client ephemeral key of 31 bytes"},
  };
  for (const auto& [message, reason] : cases) {
    NoiseResponder responder(server_, chain());
    const auto refused = responder.read_client_hello(message);
    ASSERT_FALSE(refused) << reason;
    EXPECT_EQ(refused.error().reason, reason);
  }
}

TEST_F(NoiseResponderTest, RefusesAClientFinishThatDoesNotDecrypt) {
  auto client = noise::XxHandshake::create(client_static_, payload_, noise::kPrologue, anchor());
  NoiseResponder responder(server_, chain());
  const auto server_hello = responder.read_client_hello(client.client_hello());
  ASSERT_TRUE(server_hello);
  auto finish = client.read_server_hello(*server_hello, clock_);
  ASSERT_TRUE(finish);
  ferrule::ferroschema::HandshakeMessage message;
  ASSERT_TRUE(message.ParseFromArray(finish->data(), static_cast<int>(finish->size())));
  auto sealed_static = message.client_finish().static_();
  sealed_static[3] ^= 0x01;
  message.mutable_client_finish()->set_static_(sealed_static);
  const auto refused = responder.read_client_finish(encoded(message));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "client finish's static key does not decrypt");
  EXPECT_FALSE(responder.is_complete());
}

TEST(NoiseFrameTest, FramesOpenOnlyUnderTheirCounterAndKey) {
  const Key32 key = KeySource::from_seed("frames").secret("k");
  const Bytes text = {1, 2, 3};
  const auto sealed = seal_frame(key, 5, text);
  EXPECT_EQ(sealed.size(), text.size() + 16);
  EXPECT_EQ(open_frame(key, 5, sealed), text);
  EXPECT_FALSE(open_frame(key, 4, sealed));
  EXPECT_FALSE(open_frame(KeySource::from_seed("frames").secret("other"), 5, sealed));
  EXPECT_FALSE(open_frame(key, 5, Bytes(15, 0)));
}

}  // namespace
}  // namespace testkit::localservice
