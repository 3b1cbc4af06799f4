// handshake_policy.cpp - the pattern names, when the kept chain allows a
// resumed handshake, and which failures make it unusable.
#include "ferrule/src/handshake/run_handshake.h"

namespace ferrule::handshake {
namespace {

namespace noise = ferrule::ferrobase::noise;
using ferrule::ferrobase::store::device::ServerCertificate;

bool certificate_valid_at(const ServerCertificate& certificate, std::int64_t now) noexcept {
  // The bounds are stored unsigned; a time before 1970 lies before every
  // not_before except 0 and after no not_after.
  if (now < 0) return false;
  const auto unsigned_now = static_cast<std::uint64_t>(now);
  return certificate.not_before <= unsigned_now && unsigned_now < certificate.not_after;
}

bool is_fatal_noise_error(const noise::NoiseError& error) noexcept {
  switch (error.kind()) {
    case noise::NoiseError::Kind::Decrypt:
    case noise::NoiseError::Kind::CiphertextTooShort:
    case noise::NoiseError::Kind::InvalidKeyLength:
      return true;
    case noise::NoiseError::Kind::InvalidPatternLength:
    case noise::NoiseError::Kind::Encrypt:
    case noise::NoiseError::Kind::HkdfExpandFailed:
    case noise::NoiseError::Kind::CounterExhausted:
      return false;
  }
  return false;
}

}  // namespace

std::string_view to_string(HandshakePattern pattern) noexcept {
  switch (pattern) {
    case HandshakePattern::Xx:
      return "XX";
    case HandshakePattern::Ik:
      return "IK";
    case HandshakePattern::XxFallback:
      return "XXfallback";
  }
  return "XX";
}

bool is_crypto_fatal(const HandshakeError& error) noexcept {
  const auto* core = error.core_error();
  if (error.kind() != HandshakeError::Kind::Core || core == nullptr) return false;
  switch (core->kind()) {
    case noise::HandshakeError::Kind::ProtobufDecode:
    case noise::HandshakeError::Kind::IncompleteResponse:
    case noise::HandshakeError::Kind::CertVerification:
    case noise::HandshakeError::Kind::UnexpectedDataLength:
    case noise::HandshakeError::Kind::InvalidKeyLength:
      return true;
    case noise::HandshakeError::Kind::Crypto:
      return false;
    case noise::HandshakeError::Kind::Noise: {
      const auto* inner = core->noise_error();
      return inner != nullptr && is_fatal_noise_error(*inner);
    }
  }
  return false;
}

bool chain_allows_resume(const ServerCertChain& chain, std::int64_t now_seconds) noexcept {
  return chain.verified && certificate_valid_at(chain.intermediate, now_seconds) &&
         certificate_valid_at(chain.leaf, now_seconds);
}

}  // namespace ferrule::handshake
