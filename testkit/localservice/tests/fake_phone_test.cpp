// The fake phone against the project's own pairing checks, and against a
// companion side written here from the pairing-by-code format.
#include "testkit/localservice/fake_phone.h"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferroschema/src/device_identity.h"
#include "testkit/localservice/digests.h"

namespace testkit::localservice {
namespace {

namespace curve = ferrule::ferrobase::libsignal::crypto;

ByteView view_of(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

class FakePhoneTest : public ::testing::Test {
 protected:
  const KeySource keys_ = KeySource::from_seed("fake-phone-test");
  FakePhone phone_ = FakePhone::create(keys_, 15551230001);
  const DhKeyPair companion_identity_ = keys_.dh_pair("companion-identity");
  const Key32 adv_secret_ = keys_.secret("adv");
};

TEST_F(FakePhoneTest, DeviceIdentityPassesTheProjectsContainerCheckAndItsSignatureVerifies) {
  for (const bool hosted : {false, true}) {
    const auto container = phone_.device_identity_container(
        {.companion_identity_key = companion_identity_.public_key, .adv_secret = adv_secret_, .key_index = 7,
         .hosted = hosted});
    const auto opened = ferrule::ferroschema::open_pairing_container(container, adv_secret_);
    ASSERT_TRUE(opened) << opened.error() << (hosted ? " (hosted)" : "");
    EXPECT_EQ(opened->key_index, 7u);
    EXPECT_EQ(opened->account_signature_key, std::string(phone_.account_identity_key().begin(),
                                                         phone_.account_identity_key().end()));
    const auto message =
        ferrule::ferroschema::account_signature_message(view_of(opened->details), companion_identity_.public_key, hosted);
    curve::Signature signature{};
    std::copy_n(opened->account_signature.begin(), 64, signature.begin());
    EXPECT_TRUE(curve::verify_signature(curve::CurvePublicKey(phone_.account_identity_key()), view_of(message),
                                        signature))
        << (hosted ? "hosted" : "standard");
  }
}

TEST_F(FakePhoneTest, ContainerOpensOnlyWithItsAdvSecret) {
  const auto container = phone_.device_identity_container(
      {.companion_identity_key = companion_identity_.public_key, .adv_secret = adv_secret_});
  EXPECT_FALSE(ferrule::ferroschema::open_pairing_container(container, keys_.secret("another adv")));
}

/// The companion's countersignature, made with the project's XEdDSA.
std::string countersign(const std::string& signed_identity, const std::string& details, const DhKeyPair& companion,
                        const Key32& account_key) {
  const auto message = ferrule::ferroschema::device_signature_message(view_of(details), companion.public_key, account_key,
                                                             /*hosted=*/false);
  ferrule::ferrobase::libsignal::core::OsRandom random;
  const ByteView pieces[] = {view_of(message)};
  const auto signature = curve::xeddsa_sign(curve::CurvePrivateKey(companion.private_key), pieces, random);
  return ferrule::ferroschema::add_device_signature(view_of(signed_identity), signature).value();
}

TEST_F(FakePhoneTest, AcceptsTheCompanionsCountersignatureAndNoOther) {
  const auto container = phone_.device_identity_container(
      {.companion_identity_key = companion_identity_.public_key, .adv_secret = adv_secret_});
  const auto opened = ferrule::ferroschema::open_pairing_container(container, adv_secret_);
  ASSERT_TRUE(opened);
  const auto signed_back =
      countersign(opened->signed_identity, opened->details, companion_identity_, phone_.account_identity_key());
  EXPECT_TRUE(phone_.check_device_signature(view_of(signed_back), companion_identity_.public_key));

  const auto impostor = keys_.dh_pair("impostor");
  const auto forged = countersign(opened->signed_identity, opened->details, impostor, phone_.account_identity_key());
  const auto refused = phone_.check_device_signature(view_of(forged), companion_identity_.public_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the device signature does not verify");
  EXPECT_FALSE(phone_.check_device_signature(Bytes{0x0A, 0x05}, companion_identity_.public_key));
}

// [SECTION] Pairing by code, with the companion's side written here.

Key32 pbkdf2(std::string_view code, ByteView salt) {
  Key32 key{};
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), salt.data(), static_cast<int>(salt.size()),
                              131'072, EVP_sha256(), 32, key.data()),
            1);
  return key;
}

Bytes ctr(const Key32& key, ByteView counter, ByteView input) {
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
  Bytes out(input.size());
  int written = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.data(), counter.data());
  EVP_EncryptUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size()));
  return out;
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

Key32 x25519(const Key32& own, const Key32& peer) {
  Key32 shared{};
  EXPECT_EQ(crypto_scalarmult_curve25519(shared.data(), own.data(), peer.data()), 0);
  return shared;
}

/// The companion: its ephemeral key wrapped under the code, and the key
/// bundle that answers the primary.
struct Companion {
  DhKeyPair ephemeral = KeySource::random().dh_pair("e");
  DhKeyPair identity = KeySource::random().dh_pair("i");

  Bytes hello(std::string_view code) const {
    const auto salt = random_bytes(32);
    const auto counter = random_bytes(16);
    Bytes out = salt;
    out.insert(out.end(), counter.begin(), counter.end());
    const auto sealed = ctr(pbkdf2(code, salt), counter, ephemeral.public_key);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
  }

  /// The wrapped bundle and the ADV secret the companion derives.
  std::pair<Bytes, Key32> finish(const PrimaryHello& primary, std::string_view code) const {
    Key32 primary_ephemeral{};
    const auto plain = ctr(pbkdf2(code, ByteView(primary.wrapped_primary_ephemeral).subspan(0, 32)),
                           ByteView(primary.wrapped_primary_ephemeral).subspan(32, 16),
                           ByteView(primary.wrapped_primary_ephemeral).subspan(48, 32));
    std::copy_n(plain.begin(), 32, primary_ephemeral.begin());
    const auto ephemeral_secret = x25519(ephemeral.private_key, primary_ephemeral);
    const auto identity_secret = x25519(identity.private_key, primary.primary_identity_key);
    const auto bundle_random = random_bytes(32);
    Bytes material(ephemeral_secret.begin(), ephemeral_secret.end());
    material.insert(material.end(), identity_secret.begin(), identity_secret.end());
    material.insert(material.end(), bundle_random.begin(), bundle_random.end());
    const auto adv = hkdf_sha256(material, {}, bytes_of("adv_secret"), 32);
    Bytes bundle(identity.public_key.begin(), identity.public_key.end());
    bundle.insert(bundle.end(), primary.primary_identity_key.begin(), primary.primary_identity_key.end());
    bundle.insert(bundle.end(), bundle_random.begin(), bundle_random.end());
    const auto salt = random_bytes(32);
    const auto key = hkdf_sha256(ephemeral_secret, salt, bytes_of("link_code_pairing_key_bundle_encryption_key"), 32);
    const auto nonce = random_bytes(12);
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    Bytes sealed(bundle.size() + 16);
    int written = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(ctx.get(), sealed.data(), &written, bundle.data(), static_cast<int>(bundle.size()));
    EVP_EncryptFinal_ex(ctx.get(), sealed.data() + written, &written);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + bundle.size());
    Bytes wrapped = salt;
    wrapped.insert(wrapped.end(), nonce.begin(), nonce.end());
    wrapped.insert(wrapped.end(), sealed.begin(), sealed.end());
    Key32 adv_secret{};
    std::copy_n(adv.begin(), 32, adv_secret.begin());
    return {wrapped, adv_secret};
  }
};

TEST_F(FakePhoneTest, PairingByCodeDerivesTheSameAdvSecretOnBothSides) {
  const Companion companion;
  const auto hello = phone_.accept_code(companion.hello("ABCD2345"), "ABCD2345");
  ASSERT_TRUE(hello) << hello.error().message();
  EXPECT_EQ(hello->wrapped_primary_ephemeral.size(), kWrappedKeyLength);
  EXPECT_EQ(hello->primary_identity_key, phone_.account_identity_key());
  const auto [bundle, companion_secret] = companion.finish(*hello, "ABCD2345");
  ASSERT_EQ(bundle.size(), kWrappedBundleLength);
  const auto opened = phone_.open_key_bundle(bundle);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->adv_secret, companion_secret);
  EXPECT_EQ(opened->companion_identity_key, companion.identity.public_key);
}

TEST_F(FakePhoneTest, CodeTypedWrongOnThePhoneLeavesTheBundleClosed) {
  const Companion companion;
  const auto hello = phone_.accept_code(companion.hello("ABCD2345"), "ABCD2346");
  ASSERT_TRUE(hello) << "a wrong code is not detected before the bundle";
  const auto [bundle, companion_secret] = companion.finish(*hello, "ABCD2345");
  const auto opened = phone_.open_key_bundle(bundle);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "the key bundle does not open (wrong code?)");
}

TEST(WrapWithCodeTest, WrappingIsFreshEachTimeAndOnlyEightyBytesUnwrap) {
  const Key32 key = KeySource::from_seed("wrap").secret("k");
  const auto first = wrap_with_code(key, "ZZZZ1111");
  const auto second = wrap_with_code(key, "ZZZZ1111");
  EXPECT_NE(first, second);
  EXPECT_EQ(unwrap_with_code(first, "ZZZZ1111"), key);
  EXPECT_EQ(unwrap_with_code(second, "ZZZZ1111"), key);
  EXPECT_NE(unwrap_with_code(first, "ZZZZ1112"), key);
  for (const std::size_t size : {79u, 81u}) {
    const auto refused = unwrap_with_code(Bytes(size, 0), "ZZZZ1111");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "wrapped key of " + std::to_string(size) + " bytes, expected 80");
  }
}

}  // namespace
}  // namespace testkit::localservice
