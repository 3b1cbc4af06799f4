#include "ferrule/ferrobase/noise/src/noise_error.h"

#include <utility>

#include <fmt/format.h>

namespace ferrule::ferrobase::noise {

std::string_view to_string(AeadErrorKind kind) noexcept {
  switch (kind) {
    case AeadErrorKind::BadInput:
      return "BadInput";
    case AeadErrorKind::AuthFailed:
      return "AuthFailed";
    case AeadErrorKind::BackendFailed:
      return "BackendFailed";
  }
  return "BackendFailed";
}

// [SECTION] NoiseError

NoiseError NoiseError::invalid_pattern_length(std::size_t expected, std::size_t got) {
  NoiseError error(Kind::InvalidPatternLength);
  error.expected_ = expected;
  error.got_ = got;
  return error;
}

NoiseError NoiseError::encrypt(AeadErrorKind aead) {
  NoiseError error(Kind::Encrypt);
  error.aead_ = aead;
  return error;
}

NoiseError NoiseError::decrypt(AeadErrorKind aead) {
  NoiseError error(Kind::Decrypt);
  error.aead_ = aead;
  return error;
}

NoiseError NoiseError::ciphertext_too_short() {
  return NoiseError(Kind::CiphertextTooShort);
}

NoiseError NoiseError::hkdf_expand_failed() {
  return NoiseError(Kind::HkdfExpandFailed);
}

NoiseError NoiseError::invalid_key_length(std::string name, std::size_t expected, std::size_t got) {
  NoiseError error(Kind::InvalidKeyLength);
  error.name_ = std::move(name);
  error.expected_ = expected;
  error.got_ = got;
  return error;
}

NoiseError NoiseError::counter_exhausted() {
  return NoiseError(Kind::CounterExhausted);
}

std::string NoiseError::message() const {
  switch (kind_) {
    case Kind::InvalidPatternLength:
      return fmt::format("invalid pattern length: expected {}, got {}", expected_, got_);
    case Kind::Encrypt:
      return "AES-GCM encryption failed";
    case Kind::Decrypt:
      return "AES-GCM decryption failed";
    case Kind::CiphertextTooShort:
      return "ciphertext too short to contain authentication tag";
    case Kind::HkdfExpandFailed:
      return "HKDF expansion failed";
    case Kind::InvalidKeyLength:
      return fmt::format("invalid key length for {}: expected {}, got {}", name_, expected_, got_);
    case Kind::CounterExhausted:
      return "counter exhausted: nonce would be reused after 2^32 messages";
  }
  return {};
}

std::string NoiseError::debug() const {
  switch (kind_) {
    case Kind::InvalidPatternLength:
      return fmt::format("InvalidPatternLength {{ expected: {}, got: {} }}", expected_, got_);
    case Kind::Encrypt:
      return fmt::format("Encrypt({})", to_string(aead_));
    case Kind::Decrypt:
      return fmt::format("Decrypt({})", to_string(aead_));
    case Kind::CiphertextTooShort:
      return "CiphertextTooShort";
    case Kind::HkdfExpandFailed:
      return "HkdfExpandFailed";
    case Kind::InvalidKeyLength:
      return fmt::format("InvalidKeyLength {{ name: \"{}\", expected: {}, got: {} }}", name_, expected_,
                         got_);
    case Kind::CounterExhausted:
      return "CounterExhausted";
  }
  return {};
}

// [SECTION] HandshakeError

HandshakeError HandshakeError::protobuf_decode(std::string decoder_error) {
  HandshakeError error(Kind::ProtobufDecode);
  error.text_ = std::move(decoder_error);
  return error;
}

HandshakeError HandshakeError::incomplete_response() {
  return HandshakeError(Kind::IncompleteResponse);
}

HandshakeError HandshakeError::crypto(std::string text) {
  HandshakeError error(Kind::Crypto);
  error.text_ = std::move(text);
  return error;
}

HandshakeError HandshakeError::cert_verification(std::string text) {
  HandshakeError error(Kind::CertVerification);
  error.text_ = std::move(text);
  return error;
}

HandshakeError HandshakeError::unexpected_data_length(std::size_t expected, std::size_t got,
                                                      std::string name) {
  HandshakeError error(Kind::UnexpectedDataLength);
  error.expected_ = expected;
  error.got_ = got;
  error.text_ = std::move(name);
  return error;
}

HandshakeError HandshakeError::invalid_key_length() {
  return HandshakeError(Kind::InvalidKeyLength);
}

HandshakeError HandshakeError::noise(NoiseError noise_error) {
  HandshakeError error(Kind::Noise);
  error.noise_ = std::move(noise_error);
  return error;
}

std::string HandshakeError::message() const {
  switch (kind_) {
    case Kind::ProtobufDecode:
      return fmt::format("Protobuf decoding error: {}", text_);
    case Kind::IncompleteResponse:
      return "Handshake response is missing required parts";
    case Kind::Crypto:
      return fmt::format("Crypto operation failed: {}", text_);
    case Kind::CertVerification:
      return fmt::format("Server certificate verification failed: {}", text_);
    case Kind::UnexpectedDataLength:
      return fmt::format("Unexpected data length: expected {}, got {} for {}", expected_, got_, text_);
    case Kind::InvalidKeyLength:
      return "Invalid key length";
    case Kind::Noise:
      return fmt::format("Noise protocol error: {}", noise_ ? noise_->message() : std::string());
  }
  return {};
}

}  // namespace ferrule::ferrobase::noise
