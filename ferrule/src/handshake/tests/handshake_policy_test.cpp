// When the kept chain allows a resumed handshake, and which failures make
// the kept chain unusable.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/handshake/run_handshake.h"

namespace ferrule::handshake {
namespace {

namespace noise = ferrule::ferrobase::noise;
using noise::AeadErrorKind;
using noise::NoiseError;

ServerCertChain chain(std::uint64_t intermediate_from, std::uint64_t intermediate_until, std::uint64_t leaf_from,
                      std::uint64_t leaf_until, bool verified = true) {
  ServerCertChain result;
  result.intermediate = {{}, intermediate_from, intermediate_until};
  result.leaf = {{}, leaf_from, leaf_until};
  result.verified = verified;
  return result;
}

struct ResumeCase {
  std::string name;
  ServerCertChain chain;
  std::int64_t now = 0;
  bool resumes = false;
};

TEST(ChainAllowsResume, FollowsBothWindowsAndTheVerifiedFlag) {
  const std::vector<ResumeCase> cases = {
      {"inside both windows", chain(100, 300, 150, 250), 200, true},
      {"now equal to both not_before", chain(200, 300, 200, 250), 200, true},
      {"now equal to the leaf's not_after", chain(100, 300, 150, 200), 200, false},
      {"now equal to the intermediate's not_after", chain(100, 200, 150, 250), 200, false},
      {"one second before the leaf's not_after", chain(100, 300, 150, 201), 200, true},
      {"before the leaf's not_before", chain(100, 300, 201, 250), 200, false},
      {"before the intermediate's not_before", chain(201, 300, 150, 250), 200, false},
      {"leaf without an end", chain(100, 300, 150, 0), 200, false},
      {"intermediate without an end", chain(100, 0, 150, 250), 200, false},
      {"not verified", chain(100, 300, 150, 250, /*verified=*/false), 200, false},
      {"clock before 1970", chain(0, 300, 0, 250), -1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chain_allows_resume(c.chain, c.now), c.resumes) << c.name;
  }
}

struct FatalCase {
  std::string name;
  HandshakeError error;
  bool fatal = false;
};

HandshakeError core(noise::HandshakeError error) { return HandshakeError::core(std::move(error)); }
HandshakeError noise_core(NoiseError error) { return core(noise::HandshakeError::noise(std::move(error))); }

TEST(IsCryptoFatal, OnlyErrorsThatCondemnTheKeptKey) {
  const std::vector<FatalCase> cases = {
      {"protobuf decode", core(noise::HandshakeError::protobuf_decode("bad")), true},
      {"missing parts", core(noise::HandshakeError::incomplete_response()), true},
      {"certificate", core(noise::HandshakeError::cert_verification("expired")), true},
      {"unexpected length", core(noise::HandshakeError::unexpected_data_length(32, 31, "static")), true},
      {"invalid key length", core(noise::HandshakeError::invalid_key_length()), true},
      {"noise decrypt", noise_core(NoiseError::decrypt(AeadErrorKind::AuthFailed)), true},
      {"noise ciphertext too short", noise_core(NoiseError::ciphertext_too_short()), true},
      {"noise invalid key length", noise_core(NoiseError::invalid_key_length("ephemeral", 32, 31)), true},
      {"noise counter exhausted", noise_core(NoiseError::counter_exhausted()), false},
      {"noise encrypt", noise_core(NoiseError::encrypt(AeadErrorKind::BackendFailed)), false},
      {"noise hkdf", noise_core(NoiseError::hkdf_expand_failed()), false},
      {"noise pattern length", noise_core(NoiseError::invalid_pattern_length(32, 3)), false},
      {"crypto failed", core(noise::HandshakeError::crypto("rng")), false},
      {"timeout", HandshakeError::timeout(), false},
      {"disconnected", HandshakeError::disconnected(), false},
      {"event stream closed", HandshakeError::event_stream_closed(), false},
      {"unexpected event", HandshakeError::unexpected_event("Connected"), false},
      {"transport", HandshakeError::transport_failed(ferrule::ferrobase::support::GeneralError::msg("reset")), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_crypto_fatal(c.error), c.fatal) << c.name;
  }
}

TEST(HandshakePattern, Names) {
  EXPECT_EQ(to_string(HandshakePattern::Xx), "XX");
  EXPECT_EQ(to_string(HandshakePattern::Ik), "IK");
  EXPECT_EQ(to_string(HandshakePattern::XxFallback), "XXfallback");
}

}  // namespace
}  // namespace ferrule::handshake
