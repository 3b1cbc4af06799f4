#include "ferrule/ferrobase/noise/src/noise_error.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/support/error_chain.h"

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
      {NoiseError::invalid_key_length("ephemeral", 32, 31), "invalid key length for ephemeral: expected 32, got 31",
       "InvalidKeyLength { name: \"ephemeral\", expected: 32, got: 31 }"},
      {NoiseError::invalid_key_length("odd \"name\"", 1, 2), "invalid key length for odd \"name\": expected 1, got 2",
       "InvalidKeyLength { name: \"odd \\\"name\\\"\", expected: 1, got: 2 }"},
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

TEST(NoiseErrorTest, OnlyTheCipherFailuresHaveACause) {
  const struct {
    NoiseError error;
    const char* cause;  // null: no cause
  } cases[] = {
      {NoiseError::encrypt(CryptoFailure::BackendFailed), "provider backend reported failure"},
      {NoiseError::decrypt(CryptoFailure::AuthFailed), "authentication tag verification failed"},
      {NoiseError::decrypt(CryptoFailure::BadInput), "bad key/iv/nonce size or malformed input"},
      {NoiseError::invalid_pattern_length(1, 2), nullptr},
      {NoiseError::ciphertext_too_short(), nullptr},
      {NoiseError::hkdf_expand_failed(), nullptr},
      {NoiseError::invalid_key_length("k", 32, 0), nullptr},
      {NoiseError::counter_exhausted(), nullptr},
  };
  for (const auto& c : cases) {
    if (c.cause == nullptr) {
      EXPECT_EQ(c.error.cause(), nullptr) << c.error.debug();
      continue;
    }
    ASSERT_NE(c.error.cause(), nullptr) << c.error.debug();
    EXPECT_EQ(c.error.cause()->to_string(), c.cause);
    const auto* failure = ferrule::ferrobase::support::error_as<CryptoFailure>(c.error.cause());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(*failure, c.error.aead_kind());
  }
}

TEST(HandshakeErrorTest, DebugFormsAndTheNoiseCause) {
  const struct {
    HandshakeError error;
    const char* debug;
  } cases[] = {
      {HandshakeError::protobuf_decode("eof"), R"(ProtobufDecode("eof"))"},
      {HandshakeError::incomplete_response(), "IncompleteResponse"},
      {HandshakeError::crypto("x"), R"(Crypto("x"))"},
      {HandshakeError::cert_verification("Missing leaf cert"), R"(CertVerification("Missing leaf cert"))"},
      {HandshakeError::unexpected_data_length(32, 33, "server ephemeral key"),
       R"(UnexpectedDataLength { expected: 32, got: 33, name: "server ephemeral key" })"},
      {HandshakeError::invalid_key_length(), "InvalidKeyLength"},
      {HandshakeError::noise(NoiseError::decrypt(CryptoFailure::AuthFailed)), "Noise(Decrypt(AuthFailed))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.debug);

  const auto wrapped = HandshakeError::noise(NoiseError::decrypt(CryptoFailure::AuthFailed));
  ASSERT_NE(wrapped.noise_error(), nullptr);
  EXPECT_EQ(*wrapped.noise_error(), NoiseError::decrypt(CryptoFailure::AuthFailed));
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->to_string(), "AES-GCM decryption failed");
  ASSERT_NE(wrapped.cause()->source(), nullptr);
  EXPECT_EQ(wrapped.cause()->source()->to_string(), "authentication tag verification failed");
  EXPECT_EQ(HandshakeError::crypto("x").cause(), nullptr);
  EXPECT_EQ(HandshakeError::crypto("x").noise_error(), nullptr);

  EXPECT_EQ(wrapped, HandshakeError::noise(NoiseError::decrypt(CryptoFailure::AuthFailed)));
  EXPECT_NE(wrapped, HandshakeError::noise(NoiseError::decrypt(CryptoFailure::BadInput)));
  EXPECT_NE(wrapped, HandshakeError::crypto("x"));
}

}  // namespace
}  // namespace ferrule::ferrobase::noise
