#include "ferrule/ferrobase/src/pair_code/device_identity_verification.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "testkit/localservice/fake_phone.h"
#include "testkit/localservice/fake_phone_pair_code.h"

namespace ferrule::ferrobase::pair_code {
namespace {

namespace phone_side = testkit::localservice;
using phone_side::ContainerShape;
using libsignal::store::KeyPair;

class DeviceIdentityVerification : public ::testing::Test {
 protected:
  DeviceIdentityVerification() {
    auto random = libsignal::core::ChaChaRandom::seeded_from_thread_rng();
    identity_ = KeyPair::generate(random);
    random.fill(adv_secret_.data(), adv_secret_.size());
  }

  [[nodiscard]] ContainerShape shape() const {
    ContainerShape out;
    out.companion_identity_key = identity_.public_key;
    out.adv_secret = adv_secret_;
    return out;
  }
  [[nodiscard]] std::vector<std::uint8_t> container(const ContainerShape& shape) const {
    return phone_side::shaped_device_identity_container(keys_, shape);
  }

  /// Checks a successful answer the way the phone does.
  void expect_countersigned(const std::vector<std::uint8_t>& input, const VerifiedDeviceIdentity& verified,
                            std::uint32_t key_index) const {
    ferroschema::ADVHmacContainer sent;
    ASSERT_TRUE(sent.ParseFromArray(input.data(), static_cast<int>(input.size())));
    ferroschema::ADVSignedDeviceIdentity received;
    ASSERT_TRUE(received.ParseFromString(sent.details()));
    ferroschema::ADVSignedDeviceIdentity answered;
    ASSERT_TRUE(answered.ParseFromArray(verified.signed_identity.data(),
                                        static_cast<int>(verified.signed_identity.size())));
    EXPECT_EQ(answered.details(), received.details());
    EXPECT_EQ(answered.account_signature_key(), received.account_signature_key());
    EXPECT_EQ(answered.account_signature(), received.account_signature());
    EXPECT_EQ(answered.device_signature().size(), 64U);
    EXPECT_EQ(verified.key_index, key_index);
    const auto phone = phone_side::FakePhone::create(keys_, 15551230001);
    const auto checked = phone.check_device_signature(verified.signed_identity, identity_.public_key);
    EXPECT_TRUE(checked.has_value()) << checked.error().message();
  }

  phone_side::KeySource keys_ = phone_side::KeySource::from_seed("identity-check");
  KeyPair identity_;
  std::array<std::uint8_t, 32> adv_secret_{};
};

TEST_F(DeviceIdentityVerification, AcceptsTheFakePhonesContainersAndCountersigns) {
  const auto phone = phone_side::FakePhone::create(keys_, 15551230001);
  for (const bool hosted : {false, true}) {
    const auto input = phone.device_identity_container(
        {.companion_identity_key = identity_.public_key, .adv_secret = adv_secret_, .key_index = 3, .hosted = hosted});
    const auto verified = verify_device_identity(input, adv_secret_, identity_);
    ASSERT_TRUE(verified.has_value()) << verified.error().message();
    expect_countersigned(input, *verified, 3);
  }
}

TEST_F(DeviceIdentityVerification, AcceptsEveryContainerAndIdentityKind) {
  struct Case {
    const char* name;
    std::function<void(ContainerShape&)> tweak;
  };
  const Case cases[] = {
      {"no kinds", [](ContainerShape&) {}},
      {"container kind 0", [](ContainerShape& s) { s.container_kind = 0; }},
      {"container kind 1 (hosted prefix in the HMAC)", [](ContainerShape& s) { s.container_kind = 1; }},
      {"container kind 2", [](ContainerShape& s) { s.container_kind = 2; }},
      {"identity kind 0", [](ContainerShape& s) { s.identity_kind = 0; }},
      {"identity kind 1 (hosted account prefix)", [](ContainerShape& s) { s.identity_kind = 1; }},
      {"identity kind 2", [](ContainerShape& s) { s.identity_kind = 2; }},
      {"field 4 set to 1 changes nothing", [](ContainerShape& s) { s.account_kind = 1; }},
      {"both hosted", [](ContainerShape& s) { s.container_kind = 1; s.identity_kind = 1; }},
      {"key index 0", [](ContainerShape& s) { s.key_index = 0; }},
      {"a stale device signature is replaced",
       [](ContainerShape& s) { s.stale_device_signature = std::vector<std::uint8_t>(64, 0xAB); }},
  };
  for (const auto& c : cases) {
    auto s = shape();
    c.tweak(s);
    const auto input = container(s);
    const auto verified = verify_device_identity(input, adv_secret_, identity_);
    ASSERT_TRUE(verified.has_value()) << c.name << ": " << verified.error().message();
    expect_countersigned(input, *verified, s.key_index.value_or(0));
  }
}

TEST_F(DeviceIdentityVerification, RefusesEveryFaultWithItsCodeStatusAndSource) {
  const auto other_account = keys_.signing_key("another-account").montgomery_public;
  struct Case {
    const char* name;
    std::function<void(ContainerShape&)> tweak;
    std::string code;
    std::uint16_t status;
    std::string source;
  };
  const std::string hmac_text = "ADV signed-device-identity HMAC verification failed";
  const std::string signature_text = "libsignal signature verification failed";
  const Case cases[] = {
      {"another ADV secret", [](ContainerShape& s) { s.adv_secret[0] ^= 1; }, "hmac-mismatch", 401, hmac_text},
      {"one HMAC bit flipped", [](ContainerShape& s) { s.corrupt_hmac = true; }, "hmac-mismatch", 401, hmac_text},
      {"31-byte HMAC", [](ContainerShape& s) { s.hmac_length = 31; }, "hmac-mismatch", 401, hmac_text},
      {"33-byte HMAC", [](ContainerShape& s) { s.hmac_length = 33; }, "hmac-mismatch", 401, hmac_text},
      {"empty HMAC", [](ContainerShape& s) { s.hmac_length = 0; }, "hmac-mismatch", 401, hmac_text},
      {"kind 1 without the prefix",
       [](ContainerShape& s) { s.container_kind = 1; s.hmac_hosted_prefix = false; }, "hmac-mismatch", 401, hmac_text},
      {"kind 0 with the prefix",
       [](ContainerShape& s) { s.container_kind = 0; s.hmac_hosted_prefix = true; }, "hmac-mismatch", 401, hmac_text},
      {"kind 2 with the prefix",
       [](ContainerShape& s) { s.container_kind = 2; s.hmac_hosted_prefix = true; }, "hmac-mismatch", 401, hmac_text},
      {"no kind with the prefix", [](ContainerShape& s) { s.hmac_hosted_prefix = true; }, "hmac-mismatch", 401,
       hmac_text},
      {"signed for another companion", [](ContainerShape& s) { s.companion_identity_key[5] ^= 1; },
       "signature-mismatch", 401, signature_text},
      {"names another account's key",
       [&](ContainerShape& s) { s.account_key_override = std::vector<std::uint8_t>(other_account.begin(), other_account.end()); },
       "signature-mismatch", 401, signature_text},
      {"one signature bit flipped", [](ContainerShape& s) { s.corrupt_signature = true; }, "signature-mismatch", 401,
       signature_text},
      {"63-byte signature", [](ContainerShape& s) { s.signature_length = 63; }, "signature-mismatch", 401,
       signature_text},
      {"65-byte signature", [](ContainerShape& s) { s.signature_length = 65; }, "signature-mismatch", 401,
       signature_text},
      {"no signature", [](ContainerShape& s) { s.signature_length = 0; }, "signature-mismatch", 401, signature_text},
      {"identity kind 1 signed with the standard prefix",
       [](ContainerShape& s) { s.identity_kind = 1; s.account_hosted_prefix = false; }, "signature-mismatch", 401,
       signature_text},
      {"identity kind 0 signed with the hosted prefix",
       [](ContainerShape& s) { s.identity_kind = 0; s.account_hosted_prefix = true; }, "signature-mismatch", 401,
       signature_text},
      {"field 4 set to 1 does not select the hosted prefix",
       [](ContainerShape& s) { s.account_kind = 1; s.account_hosted_prefix = true; }, "signature-mismatch", 401,
       signature_text},
      {"missing key index with a bad signature: the signature is tested first",
       [](ContainerShape& s) { s.key_index.reset(); s.corrupt_signature = true; }, "signature-mismatch", 401,
       signature_text},
      {"missing key index", [](ContainerShape& s) { s.key_index.reset(); }, "internal-error", 500,
       "ADVDeviceIdentity missing key_index"},
      {"no details", [](ContainerShape& s) { s.omit_details = true; }, "internal-error", 500,
       "HMAC container missing details"},
      {"no hmac", [](ContainerShape& s) { s.omit_hmac = true; }, "internal-error", 500,
       "HMAC container missing hmac"},
  };
  for (const auto& c : cases) {
    auto s = shape();
    c.tweak(s);
    const auto verified = verify_device_identity(container(s), adv_secret_, identity_);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error().code(), c.code) << c.name;
    EXPECT_EQ(verified.error().status(), c.status) << c.name;
    EXPECT_EQ(verified.error().cause()->to_string(), c.source) << c.name;
    EXPECT_EQ(verified.error().message(), "pairing crypto failed with code " + std::to_string(c.status) + ": " +
                                              c.code + " (source: " + c.source + ")")
        << c.name;
  }
}

TEST_F(DeviceIdentityVerification, AWronglySizedAccountKeyIsInvalidKeyEvenWhenTheSignatureWouldVerify) {
  const auto account = keys_.signing_key("account-identity").montgomery_public;
  for (const std::size_t length : {0U, 31U, 33U}) {
    auto s = shape();
    std::vector<std::uint8_t> key(account.begin(), account.end());
    key.resize(length, 0);
    s.account_key_override = key;
    const auto verified = verify_device_identity(container(s), adv_secret_, identity_);
    ASSERT_FALSE(verified.has_value()) << length;
    EXPECT_EQ(verified.error().code(), "invalid-key");
    EXPECT_EQ(verified.error().status(), 401);
    EXPECT_EQ(verified.error().cause()->to_string(),
              "bad key length <" + std::to_string(length) + "> for key with type <Djb>");
  }
}

TEST_F(DeviceIdentityVerification, UndecodableInputIsAnInternalError) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {0x0A, 0x05, 0x01},  // details announced as 5 bytes, 1 there
      {0xFF, 0xFF, 0xFF},
  };
  for (const auto& input : inputs) {
    const auto verified = verify_device_identity(input, adv_secret_, identity_);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().code(), "internal-error");
    EXPECT_EQ(verified.error().status(), 500);
  }
}

TEST_F(DeviceIdentityVerification, UndecodableSignedIdentityUnderAGoodHmacIsAnInternalError) {
  // The container authenticates bytes that are no signed identity.
  ferroschema::ADVHmacContainer container;
  const std::string details = "\xFF\xFF\xFF";
  container.set_details(details);
  const auto mac = libsignal::crypto::crypto_provider().hmac_sha256(
      adv_secret_, std::span(reinterpret_cast<const std::uint8_t*>(details.data()), details.size()));
  container.set_hmac(std::string(mac.begin(), mac.end()));
  const auto text = container.SerializeAsString();
  const auto verified =
      verify_device_identity(std::vector<std::uint8_t>(text.begin(), text.end()), adv_secret_, identity_);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().code(), "internal-error");
  EXPECT_EQ(verified.error().status(), 500);
}

}  // namespace
}  // namespace ferrule::ferrobase::pair_code
