#include "ferrule/ferrobase/noise/src/cert_chain.h"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/noise/tests/test_responder.h"
#include "ferrule/ferroschema/proto/handshake.pb.h"

namespace ferrule::ferrobase::noise {
namespace {

using testing::CertFields;
using testing::encode_details;
using testing::SigningKey;
using testing::TestAuthority;

std::string str(ByteView bytes) {
  return std::string(bytes.begin(), bytes.end());
}
Bytes text_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}
Bytes key_bytes(const Key32& key) {
  return Bytes(key.begin(), key.end());
}

/// A chain that can be altered field by field before it is encoded.
struct ChainBuilder {
  TestAuthority authority = TestAuthority::generate();
  Key32 server_key = testing::DhPair::generate().public_key;
  CertFields intermediate{.serial = 42,
                          .issuer_serial = 0,
                          .key = key_bytes(authority.intermediate.montgomery_public),
                          .not_before = 10,
                          .not_after = 20};
  CertFields leaf{
      .serial = 7, .issuer_serial = 42, .key = key_bytes(server_key), .not_before = 11, .not_after = 19};
  /// Applied to the chain record after signing.
  std::function<void(ferrule::ferroschema::NoiseCertChain&)> tamper = [](auto&) {};

  Bytes build() const {
    const auto intermediate_details = encode_details(intermediate);
    const auto leaf_details = encode_details(leaf);
    ferrule::ferroschema::NoiseCertChain chain;
    chain.mutable_intermediate()->set_details(str(intermediate_details));
    chain.mutable_intermediate()->set_signature(str(authority.root.sign(intermediate_details)));
    chain.mutable_leaf()->set_details(str(leaf_details));
    chain.mutable_leaf()->set_signature(str(authority.intermediate.sign(leaf_details)));
    tamper(chain);
    return text_bytes(chain.SerializeAsString());
  }

  [[nodiscard]] std::expected<ServerCertInfo, HandshakeError> verify() const {
    return verify_server_cert_chain(build(), server_key, authority.anchor());
  }
};

// The test tree's signer and the engine's verifier are written apart; a
// signature of one must verify with the other.
TEST(XeddsaTest, TestSignerAgreesWithTheEngineVerifier) {
  const auto signer = SigningKey::generate();
  const Bytes message = {1, 2, 3};
  const auto signature = signer.sign(message);
  ferrule::ferrobase::libsignal::crypto::Signature xeddsa{};
  std::ranges::copy(signature, xeddsa.begin());
  const ferrule::ferrobase::libsignal::crypto::CurvePublicKey key(signer.montgomery_public);
  const auto& edwards = key.edwards(signature[63] >> 7);
  ASSERT_TRUE(edwards);
  EXPECT_EQ(edwards->compressed, signer.edwards_public);
  const ByteView parts[] = {message};
  EXPECT_TRUE(key.verify(parts, xeddsa));
  const Bytes other = {1, 2, 4};
  const ByteView other_parts[] = {other};
  EXPECT_FALSE(key.verify(other_parts, xeddsa));
}

TEST(CertChainTest, ValidChainYieldsKeysAndWindows) {
  const ChainBuilder builder;
  const auto info = builder.verify();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->leaf_key, builder.server_key);
  EXPECT_EQ(info->intermediate_key, builder.authority.intermediate.montgomery_public);
  EXPECT_EQ(info->intermediate_not_before, 10u);
  EXPECT_EQ(info->intermediate_not_after, 20u);
  EXPECT_EQ(info->leaf_not_before, 11u);
  EXPECT_EQ(info->leaf_not_after, 19u);
  // The chain check reports the windows; check_cert_windows judges them, and
  // resumption looks at them without tolerance.
  EXPECT_FALSE(info->is_valid_at(100));
  EXPECT_TRUE(info->is_valid_at(11));
  EXPECT_FALSE(info->is_valid_at(19));
}

TEST(CertChainTest, RefusesBrokenChainsWithTheirReason) {
  struct Case {
    const char* what;
    std::function<void(ChainBuilder&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"no certificates", [](auto& b) { b.tamper = [](auto& c) { c.Clear(); }; },
       "Server certificate verification failed: Missing intermediate cert"},
      {"no leaf", [](auto& b) { b.tamper = [](auto& c) { c.clear_leaf(); }; },
       "Server certificate verification failed: Missing leaf cert"},
      {"no intermediate details",
       [](auto& b) { b.tamper = [](auto& c) { c.mutable_intermediate()->clear_details(); }; },
       "Server certificate verification failed: Missing intermediate details"},
      {"wrong issuer of intermediate", [](auto& b) { b.intermediate.issuer_serial = 5; },
       "Server certificate verification failed: Unexpected intermediate issuer serial: got 5, expected 0"},
      {"empty intermediate key", [](auto& b) { b.intermediate.key = Bytes(); },
       "Server certificate verification failed: Intermediate details missing key"},
      {"33-byte intermediate key", [](auto& b) { b.intermediate.key = Bytes(33, 1); },
       "Server certificate verification failed: Intermediate details key is not 32 bytes"},
      {"intermediate unsigned",
       [](auto& b) { b.tamper = [](auto& c) { c.mutable_intermediate()->clear_signature(); }; },
       "Server certificate verification failed: Missing intermediate signature"},
      {"no leaf details", [](auto& b) { b.tamper = [](auto& c) { c.mutable_leaf()->clear_details(); }; },
       "Server certificate verification failed: Missing leaf details"},
      {"leaf names another issuer", [](auto& b) { b.leaf.issuer_serial = 43; },
       "Server certificate verification failed: Leaf issuer serial mismatch: got Some(43), expected "
       "Some(42)"},
      {"leaf issuer against serial-less intermediate",
       [](auto& b) {
         b.intermediate.serial.reset();
         b.leaf.issuer_serial = 7;
       },
       "Server certificate verification failed: Leaf issuer serial mismatch: got Some(7), expected None"},
      {"leaf without issuer", [](auto& b) { b.leaf.issuer_serial.reset(); },
       "Server certificate verification failed: Leaf issuer serial mismatch: got None, expected Some(42)"},
      {"leaf key one byte off", [](auto& b) { (*b.leaf.key)[5] ^= 1; },
       "Server certificate verification failed: Cert key does not match decrypted static key"},
      {"leaf without key", [](auto& b) { b.leaf.key.reset(); },
       "Server certificate verification failed: Cert key does not match decrypted static key"},
      {"leaf unsigned", [](auto& b) { b.tamper = [](auto& c) { c.mutable_leaf()->clear_signature(); }; },
       "Server certificate verification failed: Missing leaf signature"},
      {"63-byte leaf signature",
       [](auto& b) { b.tamper = [](auto& c) { c.mutable_leaf()->mutable_signature()->pop_back(); }; },
       "Server certificate verification failed: leaf signature failed XEdDSA verify"},
      {"leaf signature of other details",
       [](auto& b) { b.tamper = [](auto& c) { (*c.mutable_leaf()->mutable_signature())[3] ^= 1; }; },
       "Server certificate verification failed: leaf signature failed XEdDSA verify"},
      {"leaf signed by the root",
       [](auto& b) {
         b.tamper = [root = b.authority.root, leaf = b.leaf](auto& c) {
           c.mutable_leaf()->set_signature(str(root.sign(encode_details(leaf))));
         };
       },
       "Server certificate verification failed: leaf signature failed XEdDSA verify"},
  };
  for (const auto& c : cases) {
    ChainBuilder builder;
    c.change(builder);
    const auto result = builder.verify();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind(), HandshakeError::Kind::CertVerification) << c.what;
    EXPECT_EQ(result.error().message(), c.message) << c.what;
  }
}

TEST(CertWindowsTest, RefusesEachBoundWithItsOwnReason) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::uint64_t intermediate_not_before;
    std::uint64_t intermediate_not_after;
    std::uint64_t leaf_not_before;
    std::uint64_t leaf_not_after;
    std::uint64_t now;
    std::uint64_t tolerance;
    /// Empty: accepted.
    std::string refusal;
  };
  const Case cases[] = {
      {"valid", 1'000, 9'000, 2'000, 8'000, 5'000, 100, ""},
      {"expired leaf", 1'000, 9'000, 2'000, 8'000, 8'100, 100,
       "Leaf cert has expired (not after 8000, now 8100)"},
      {"expired intermediate", 1'000, 4'000, 2'000, 8'000, 5'000, 100,
       "Intermediate cert has expired (not after 4000, now 5000)"},
      {"leaf not yet valid", 1'000, 9'000, 6'000, 8'000, 5'000, 100,
       "Leaf cert is not valid yet (not before 6000, now 5000)"},
      {"intermediate not yet valid", 5'500, 9'000, 2'000, 8'000, 5'000, 100,
       "Intermediate cert is not valid yet (not before 5500, now 5000)"},
      {"intermediate judged before leaf", 1'000, 4'000, 6'000, 8'000, 5'000, 100,
       "Intermediate cert has expired (not after 4000, now 5000)"},
      // At the bounds, widened by the tolerance.
      {"start less tolerance", 0, kMax, 2'000, 8'000, 1'900, 100, ""},
      {"a second before that", 0, kMax, 2'000, 8'000, 1'899, 100,
       "Leaf cert is not valid yet (not before 2000, now 1899)"},
      {"last second of the tolerance", 0, kMax, 2'000, 8'000, 8'099, 100, ""},
      {"end plus tolerance", 0, kMax, 2'000, 8'000, 8'100, 100,
       "Leaf cert has expired (not after 8000, now 8100)"},
      // At the bounds, without tolerance.
      {"exact start", 0, kMax, 2'000, 8'000, 2'000, 0, ""},
      {"before the exact start", 0, kMax, 2'000, 8'000, 1'999, 0,
       "Leaf cert is not valid yet (not before 2000, now 1999)"},
      {"last second", 0, kMax, 2'000, 8'000, 7'999, 0, ""},
      {"exact end", 0, kMax, 2'000, 8'000, 8'000, 0, "Leaf cert has expired (not after 8000, now 8000)"},
      // Absent bounds read as 0: no end means never valid.
      {"no end", 0, kMax, 0, 0, 5'000, 100, "Leaf cert has expired (not after 0, now 5000)"},
      // Bounds near the top of the range do not wrap around.
      {"end at the largest value", 0, kMax, 0, kMax, kMax - 1, 100, ""},
      {"start at the largest value", 0, kMax, kMax, kMax, 0, 100,
       "Leaf cert is not valid yet (not before 18446744073709551615, now 0)"},
  };
  for (const auto& c : cases) {
    ServerCertInfo info;
    info.intermediate_not_before = c.intermediate_not_before;
    info.intermediate_not_after = c.intermediate_not_after;
    info.leaf_not_before = c.leaf_not_before;
    info.leaf_not_after = c.leaf_not_after;
    const auto checked = check_cert_windows(info, c.now, c.tolerance);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().kind(), HandshakeError::Kind::CertVerification) << c.what;
    EXPECT_EQ(checked.error().message(), "Server certificate verification failed: " + c.refusal) << c.what;
  }
}

TEST(CertWindowsTest, DefaultToleranceIsOneHourEachWay) {
  ServerCertInfo info;
  info.intermediate_not_after = 1'000'000;
  info.leaf_not_before = 100'000;
  info.leaf_not_after = 200'000;
  EXPECT_TRUE(check_cert_windows(info, 100'000 - 3'600));
  EXPECT_FALSE(check_cert_windows(info, 100'000 - 3'601));
  EXPECT_TRUE(check_cert_windows(info, 200'000 + 3'599));
  EXPECT_FALSE(check_cert_windows(info, 200'000 + 3'600));
}

TEST(CertChainTest, ChainOfAnotherRootFails) {
  const ChainBuilder builder;
  const auto result =
      verify_server_cert_chain(builder.build(), builder.server_key, TestAuthority::generate().anchor());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Server certificate verification failed: intermediate signature failed XEdDSA verify");
  // Nor does the service's own anchor accept a test chain.
  EXPECT_FALSE(verify_server_cert_chain(builder.build(), builder.server_key, TrustAnchor::service()));
}

TEST(CertChainTest, AbsentSerialsMatchAndAbsentIssuerReadsAsZero) {
  ChainBuilder builder;
  builder.intermediate.issuer_serial.reset();
  builder.intermediate.serial.reset();
  builder.leaf.issuer_serial.reset();
  const auto info = builder.verify();
  EXPECT_TRUE(info) << info.error().message();
}

TEST(CertChainTest, UndecodableRecordsAreProtobufErrors) {
  const auto truncated = verify_server_cert_chain(Bytes{0x0A, 0x05, 0x01}, Key32{}, TrustAnchor::service());
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind(), HandshakeError::Kind::ProtobufDecode);
  EXPECT_EQ(truncated.error().message().rfind("Protobuf decoding error: ", 0), 0u);

  ChainBuilder builder;
  builder.tamper = [](auto& c) { c.mutable_intermediate()->set_details(std::string("\x10", 1)); };
  const auto details = builder.verify();
  ASSERT_FALSE(details);
  EXPECT_EQ(details.error().kind(), HandshakeError::Kind::ProtobufDecode);
}

}  // namespace
}  // namespace ferrule::ferrobase::noise
