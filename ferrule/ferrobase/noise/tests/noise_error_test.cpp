#include "ferrule/ferrobase/noise/src/noise_error.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::noise {
namespace {

TEST(NoiseErrorTest, DisplayAndDebugForms) {
  struct Case {
    NoiseError error;
    const char* message;
    const char* debug;
  };
  const Case cases[] = {
      {NoiseError::invalid_pattern_length(3, 2), "invalid pattern length: expected 3, got 2",
       "InvalidPatternLength { expected: 3, got: 2 }"},
      {NoiseError::encrypt(AeadErrorKind::BackendFailed), "AES-GCM encryption failed",
       "Encrypt(BackendFailed)"},
      {NoiseError::decrypt(AeadErrorKind::AuthFailed), "AES-GCM decryption failed", "Decrypt(AuthFailed)"},
      {NoiseError::ciphertext_too_short(), "ciphertext too short to contain authentication tag",
       "CiphertextTooShort"},
      {NoiseError::hkdf_expand_failed(), "HKDF expansion failed", "HkdfExpandFailed"},
      {NoiseError::invalid_key_length("cipher key", 32, 31),
       "invalid key length for cipher key: expected 32, got 31",
       "InvalidKeyLength { name: \"cipher key\", expected: 32, got: 31 }"},
      {NoiseError::counter_exhausted(), "counter exhausted: nonce would be reused after 2^32 messages",
       "CounterExhausted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(HandshakeErrorTest, DisplayTexts) {
  struct Case {
    HandshakeError error;
    const char* message;
  };
  const Case cases[] = {
      {HandshakeError::protobuf_decode("unexpected end of buffer"),
       "Protobuf decoding error: unexpected end of buffer"},
      {HandshakeError::incomplete_response(), "Handshake response is missing required parts"},
      {HandshakeError::crypto("the active crypto provider failed the key agreement"),
       "Crypto operation failed: the active crypto provider failed the key agreement"},
      {HandshakeError::cert_verification("Missing leaf cert"),
       "Server certificate verification failed: Missing leaf cert"},
      {HandshakeError::unexpected_data_length(32, 33, "server ephemeral key"),
       "Unexpected data length: expected 32, got 33 for server ephemeral key"},
      {HandshakeError::invalid_key_length(), "Invalid key length"},
      {HandshakeError::noise(NoiseError::decrypt(AeadErrorKind::AuthFailed)),
       "Noise protocol error: AES-GCM decryption failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

}  // namespace
}  // namespace ferrule::ferrobase::noise
