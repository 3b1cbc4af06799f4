// Sender-key distribution decoding in both forms, and the sender-key chain
// step the group encryption runs.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/keys.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/src/features/signal/sender_key_distribution.h"

namespace ferrule::features::signal::test {
namespace {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
namespace skd = sender_key_distribution;
using Bytes = std::vector<std::uint8_t>;

/// The fields of a bare-form body; absent ones are left out.
struct SkdBareBody {
  std::optional<std::uint32_t> id;
  std::optional<std::uint32_t> iteration;
  std::optional<Bytes> chain_key;
  std::optional<Bytes> signing_key;
  /// An unknown length-delimited field 9 of this many bytes.
  std::size_t padding = 0;
};

void skd_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

Bytes skd_encode(const SkdBareBody& body) {
  Bytes out;
  const auto bytes_field = [&](std::uint8_t tag, const Bytes& value) {
    out.push_back(tag);
    skd_varint(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
  };
  if (body.id) {
    out.push_back(0x08);
    skd_varint(out, *body.id);
  }
  if (body.iteration) {
    out.push_back(0x10);
    skd_varint(out, *body.iteration);
  }
  if (body.chain_key) bytes_field(0x1A, *body.chain_key);
  if (body.signing_key) bytes_field(0x22, *body.signing_key);
  if (body.padding > 0) bytes_field(0x4A, Bytes(body.padding, 0xEE));
  return out;
}

SkdBareBody skd_full_body() {
  return {.id = 77, .iteration = 5, .chain_key = Bytes(32, 0x11), .signing_key = Bytes(32, 0x22)};
}

TEST(SenderKeyDistributionDecode, TheStandardFormIsReturnedAsReceived) {
  std::array<std::uint8_t, 32> chain_key{};
  chain_key.fill(0x33);
  ferrule::ferrobase::libsignal::core::PublicKey32 signing{};
  signing.fill(0x44);
  const auto standard = protocol::SenderKeyDistributionMessage::create(3, 4242, 17, chain_key, signing);
  const Bytes wire(standard.serialized().begin(), standard.serialized().end());
  ASSERT_GE(wire.size(), skd::kMinimumLength);
  const auto decoded = skd::decode(wire);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(std::ranges::equal(decoded->serialized(), wire));
  EXPECT_EQ(decoded->chain_id(), 4242u);
  EXPECT_EQ(decoded->iteration(), 17u);
}

TEST(SenderKeyDistributionDecode, TheBareFormBecomesAVersionThreeMessage) {
  const auto decoded = skd::decode(skd_encode(skd_full_body()));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->message_version(), 3);
  EXPECT_EQ(decoded->chain_id(), 77u);
  EXPECT_EQ(decoded->iteration(), 5u);
  EXPECT_EQ(decoded->chain_key()[0], 0x11);
  EXPECT_EQ(decoded->signing_key()[31], 0x22);
  // Its serialized form is the standard one, which decodes to the same.
  const Bytes again(decoded->serialized().begin(), decoded->serialized().end());
  EXPECT_EQ(again.front(), 0x33);
  const auto reparsed = skd::decode(again);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(reparsed->chain_id(), 77u);
}

struct SkdRejectCase {
  const char* name;
  SkdBareBody body;
  std::string text;
};

TEST(SenderKeyDistributionDecode, RejectionsSayWhatIsWrong) {
  auto no_signing = skd_full_body();
  no_signing.signing_key.reset();
  no_signing.padding = 40;
  auto no_id_or_iteration = skd_full_body();
  no_id_or_iteration.id.reset();
  no_id_or_iteration.iteration.reset();
  no_id_or_iteration.padding = 10;
  auto no_iteration = skd_full_body();
  no_iteration.iteration.reset();
  no_iteration.padding = 10;
  auto no_chain = skd_full_body();
  no_chain.chain_key.reset();
  no_chain.padding = 40;
  auto short_chain = skd_full_body();
  short_chain.chain_key = Bytes(31, 0x11);
  short_chain.padding = 10;
  auto long_signing = skd_full_body();
  long_signing.signing_key = Bytes(33, 0x05);
  const std::vector<SkdRejectCase> cases = {
      {"no signing key", no_signing, "sender-key distribution is missing signing_key"},
      {"no id nor iteration", no_id_or_iteration, "sender-key distribution is missing id"},
      {"no iteration", no_iteration, "sender-key distribution is missing iteration"},
      {"no chain key", no_chain, "sender-key distribution is missing chain_key"},
      {"31-byte chain key", short_chain, "sender-key distribution chain_key must be 32 bytes, got 31"},
      {"33-byte signing key", long_signing, "sender-key distribution signing_key is invalid: "},
  };
  for (const auto& c : cases) {
    const auto wire = skd_encode(c.body);
    ASSERT_GE(wire.size(), skd::kMinimumLength) << c.name;
    const auto decoded = skd::decode(wire);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().rfind(c.text, 0), 0u) << c.name << ": " << decoded.error();
  }
}

TEST(SenderKeyDistributionDecode, TheLengthRuleComesFirstAndGarbageNamesBothFailures) {
  auto body = skd_full_body();
  auto wire = skd_encode(body);
  ASSERT_GT(wire.size(), 71u);
  wire.resize(71);
  EXPECT_EQ(skd::decode(wire).error(),
            "sender-key distribution is 71 bytes, under the 72-byte minimum any accepted encoding needs");

  const Bytes garbage(72, 0xFF);  // a version byte out of range, then no valid body
  const auto decoded = skd::decode(garbage);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().rfind("sender-key distribution decode failed: primary=", 0), 0u) << decoded.error();
  EXPECT_NE(decoded.error().find("; fallback="), std::string::npos);
}

/// HMAC-SHA256(key, one byte) computed independently.
std::array<std::uint8_t, 32> skd_hmac(const std::array<std::uint8_t, 32>& key, std::uint8_t byte) {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), &byte, 1, out.data(), &length);
  return out;
}

/// HKDF-SHA256 without salt over `seed` with info "WhisperGroup", 48 bytes.
std::array<std::uint8_t, 48> skd_hkdf(const std::array<std::uint8_t, 32>& seed) {
  std::array<std::uint8_t, 48> out{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  char info[] = "WhisperGroup";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(seed.data()), seed.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, 12), OSSL_PARAM_construct_end()};
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

TEST(SenderChainKeyStep, OneStepDerivesTheMessageKeyAndTheNextChainKey) {
  protocol::SenderChainKey chain;
  for (std::size_t i = 0; i < 32; ++i) chain.key.bytes[i] = static_cast<std::uint8_t>(i * 7);
  chain.iteration = 0;
  std::array<std::uint8_t, 32> raw{};
  std::copy_n(chain.key.bytes.begin(), 32, raw.begin());

  const auto step = protocol::sender_chain_key_step(chain);
  ASSERT_TRUE(step);
  const auto seed = skd_hmac(raw, 0x01);
  const auto next = skd_hmac(raw, 0x02);
  EXPECT_TRUE(std::ranges::equal(step->first.bytes, seed));
  EXPECT_TRUE(std::ranges::equal(step->second.key.bytes, next));
  EXPECT_EQ(step->second.iteration, 1u);

  const auto message_key = protocol::derive_sender_message_key(0, step->first);
  const auto expanded = skd_hkdf(seed);
  EXPECT_EQ(message_key.iteration, 0u);
  EXPECT_TRUE(std::equal(message_key.iv.bytes.begin(), message_key.iv.bytes.end(), expanded.begin()));
  EXPECT_TRUE(std::equal(message_key.cipher_key.bytes.begin(), message_key.cipher_key.bytes.end(), expanded.begin() + 16));
}

TEST(SenderChainKeyStep, TheLastIterationRefusesToStep) {
  protocol::SenderChainKey chain;
  chain.iteration = 4'294'967'294u;
  const auto last = protocol::sender_chain_key_step(chain);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->second.iteration, 4'294'967'295u);
  const auto refused = protocol::sender_chain_key_step(last->second);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Sender chain is too long"), std::string::npos);
  EXPECT_NE(refused.error().message().find("sender_chain_key_step"), std::string::npos);
}

}  // namespace
}  // namespace ferrule::features::signal::test
