#include "ferrule/ferrobase/noise/src/noise_error.h"

#include <utility>

#include <fmt/format.h>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::noise {

using ferrule::ferrobase::support::debug_number;
using ferrule::ferrobase::support::debug_quoted;
using ferrule::ferrobase::support::debug_tuple;
using ferrule::ferrobase::support::DebugStruct;
using ferrule::ferrobase::support::ErrorObject;
using ferrule::ferrobase::support::ErrorValue;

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

std::string NoiseError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::InvalidPatternLength:
      return DebugStruct("InvalidPatternLength", pretty)
          .field("expected", debug_number(expected_))
          .field("got", debug_number(got_))
          .finish();
    case Kind::Encrypt: return debug_tuple("Encrypt", aead_.debug(), pretty);
    case Kind::Decrypt: return debug_tuple("Decrypt", aead_.debug(), pretty);
    case Kind::CiphertextTooShort: return "CiphertextTooShort";
    case Kind::HkdfExpandFailed: return "HkdfExpandFailed";
    case Kind::InvalidKeyLength:
      return DebugStruct("InvalidKeyLength", pretty)
          .field("name", debug_quoted(name_))
          .field("expected", debug_number(expected_))
          .field("got", debug_number(got_))
          .finish();
    case Kind::CounterExhausted: return "CounterExhausted";
  }
  return {};
}

const ErrorObject* NoiseError::cause() const noexcept {
  if (kind_ == Kind::Encrypt || kind_ == Kind::Decrypt) return &aead_.as_error();
  return nullptr;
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
  error.noise_ = std::make_shared<const ErrorValue<NoiseError>>(std::move(noise_error));
  return error;
}

const NoiseError* HandshakeError::noise_error() const noexcept {
  return ferrule::ferrobase::support::error_as<NoiseError>(noise_.get());
}

const ErrorObject* HandshakeError::cause() const noexcept { return noise_.get(); }

bool operator==(const HandshakeError& a, const HandshakeError& b) noexcept {
  if (a.kind_ != b.kind_ || a.text_ != b.text_ || a.expected_ != b.expected_ || a.got_ != b.got_) return false;
  const NoiseError* left = a.noise_error();
  const NoiseError* right = b.noise_error();
  if (left == nullptr || right == nullptr) return left == right;
  return *left == *right;
}

std::string HandshakeError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::ProtobufDecode: return debug_tuple("ProtobufDecode", debug_quoted(text_), pretty);
    case Kind::IncompleteResponse: return "IncompleteResponse";
    case Kind::Crypto: return debug_tuple("Crypto", debug_quoted(text_), pretty);
    case Kind::CertVerification: return debug_tuple("CertVerification", debug_quoted(text_), pretty);
    case Kind::UnexpectedDataLength:
      return DebugStruct("UnexpectedDataLength", pretty)
          .field("expected", debug_number(expected_))
          .field("got", debug_number(got_))
          .field("name", debug_quoted(text_))
          .finish();
    case Kind::InvalidKeyLength: return "InvalidKeyLength";
    case Kind::Noise: return debug_tuple("Noise", noise_ ? noise_->debug_string(pretty) : std::string("None"), pretty);
  }
  return {};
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
      return fmt::format("Noise protocol error: {}", noise_ ? noise_->to_string() : std::string());
  }
  return {};
}

}  // namespace ferrule::ferrobase::noise
