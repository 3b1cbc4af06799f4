#include "ferrule/ferrobase/src/handshake/handshake_error.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrule::ferrobase::handshake {
namespace {

using ferrule::ferrobase::noise::CryptoFailure;
using ferrule::ferrobase::noise::NoiseError;
using ferrule::ferrobase::support::GeneralError;
using NoiseHandshakeError = ferrule::ferrobase::noise::HandshakeError;

TEST(HandshakeErrorForms, TextsAndDebugForms) {
  const struct {
    HandshakeError error;
    HandshakeError::Kind kind;
    std::string text;
    std::string debug;
  } cases[] = {
      {HandshakeError::transport_failed(GeneralError::msg("Socket is closed")), HandshakeError::Kind::TransportFailed,
       "Transport error: Socket is closed", R"(TransportFailed(GeneralError { message: "Socket is closed", cause: None }))"},
      {HandshakeError::core(NoiseHandshakeError::cert_verification("Missing leaf cert")), HandshakeError::Kind::Core,
       "Core handshake error: Server certificate verification failed: Missing leaf cert",
       R"(Core(CertVerification("Missing leaf cert")))"},
      {HandshakeError::timeout(), HandshakeError::Kind::Timeout, "Timed out waiting for handshake response", "Timeout"},
      {HandshakeError::event_stream_closed(), HandshakeError::Kind::EventStreamClosed,
       "Transport event stream closed before handshake completed", "EventStreamClosed"},
      {HandshakeError::disconnected(), HandshakeError::Kind::Disconnected, "Disconnected during handshake",
       "Disconnected"},
      {HandshakeError::unexpected_event("Connected"), HandshakeError::Kind::UnexpectedEvent,
       "Unexpected event during handshake: Connected", R"(UnexpectedEvent("Connected"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(HandshakeErrorForms, CoreKeepsTheNoiseHandshakeErrorAndItsChain) {
  const auto error = HandshakeError::core(NoiseHandshakeError::noise(NoiseError::decrypt(CryptoFailure::AuthFailed)));
  EXPECT_EQ(error.message(), "Core handshake error: Noise protocol error: AES-GCM decryption failed");
  ASSERT_NE(error.core_error(), nullptr);
  EXPECT_EQ(error.core_error()->kind(), NoiseHandshakeError::Kind::Noise);
  EXPECT_EQ(error.transport_error(), nullptr);
  const auto boxed = ferrule::ferrobase::support::box_error(error);
  const auto* failure = ferrule::ferrobase::support::find_in_chain<CryptoFailure>(boxed.get());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(*failure, CryptoFailure::AuthFailed);
}

TEST(HandshakeErrorForms, TransportFailureKeepsTheTypedCause) {
  const auto error = HandshakeError::transport_failed(GeneralError::context("send failed", NoiseError::counter_exhausted()));
  EXPECT_EQ(error.message(), "Transport error: send failed");
  ASSERT_NE(error.transport_error(), nullptr);
  EXPECT_NE(error.transport_error()->find<NoiseError>(), nullptr);
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->to_string(), "send failed");
  EXPECT_EQ(HandshakeError::timeout().cause(), nullptr);
  EXPECT_EQ(HandshakeError::unexpected_event("x").cause(), nullptr);
}

}  // namespace
}  // namespace ferrule::ferrobase::handshake
