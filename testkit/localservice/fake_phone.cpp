#include "testkit/localservice/fake_phone.h"

#include <algorithm>
#include <array>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "testkit/localservice/digests.h"

namespace testkit::localservice {
namespace {

namespace curve = ferrule::ferrobase::libsignal::crypto;

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) randombytes_buf(out.data(), count);
  return out;
}

Key32 code_key(std::string_view code, ByteView salt) {
  Key32 key{};
  if (PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), salt.data(), static_cast<int>(salt.size()),
                        kPairCodeIterations, EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1) {
    key.fill(0);
  }
  return key;
}

/// AES-256-CTR: the same operation encrypts and decrypts.
Bytes aes_ctr(const Key32& key, ByteView counter_block, ByteView input) {
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
  Bytes out(input.size());
  int written = 0;
  int tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.data(), counter_block.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
    return {};
  }
  return out;
}

std::optional<Bytes> aes_gcm_open(ByteView key, ByteView nonce, ByteView sealed) {
  constexpr std::size_t kGcmTagSize = 16;
  if (sealed.size() < kGcmTagSize) return std::nullopt;
  const std::size_t body = sealed.size() - kGcmTagSize;
  std::array<std::uint8_t, kGcmTagSize> tag{};
  std::copy_n(sealed.begin() + static_cast<std::ptrdiff_t>(body), kGcmTagSize, tag.begin());
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
  Bytes out(body);
  int written = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out.data(), &written, sealed.data(), static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) == 1;
  std::array<std::uint8_t, 16> tail_bytes{};
  int tail = 0;
  if (ok) ok = EVP_DecryptFinal_ex(ctx.get(), tail_bytes.data(), &tail) == 1;
  if (!ok) return std::nullopt;
  return out;
}

std::optional<Key32> agree(const Key32& own_private, const Key32& peer_public) {
  Key32 shared{};
  if (crypto_scalarmult_curve25519(shared.data(), own_private.data(), peer_public.data()) != 0) return std::nullopt;
  return shared;
}

/// The account's X25519 private key: the scalar of its Ed25519 key.
Key32 account_scalar(const SigningKeyPair& account) {
  Key32 scalar{};
  crypto_sign_ed25519_sk_to_curve25519(scalar.data(), account.secret.data());
  return scalar;
}

}  // namespace

Bytes wrap_with_code(const Key32& public_key, std::string_view code) {
  const auto salt = random_bytes(32);
  const auto counter = random_bytes(16);
  Bytes out = salt;
  out.insert(out.end(), counter.begin(), counter.end());
  const auto encrypted = aes_ctr(code_key(code, salt), counter, public_key);
  out.insert(out.end(), encrypted.begin(), encrypted.end());
  return out;
}

std::expected<Key32, PhoneError> unwrap_with_code(ByteView wrapped, std::string_view code) {
  if (wrapped.size() != kWrappedKeyLength) {
    return refuse("wrapped key of " + std::to_string(wrapped.size()) + " bytes, expected 80");
  }
  const auto key = code_key(code, wrapped.subspan(0, 32));
  const auto plain = aes_ctr(key, wrapped.subspan(32, 16), wrapped.subspan(48, 32));
  if (plain.size() != 32) return refuse("AES-CTR failed");
  Key32 out{};
  std::copy_n(plain.begin(), 32, out.begin());
  return out;
}

FakePhone FakePhone::create(const KeySource& keys, std::uint64_t phone_number) {
  return FakePhone(keys.signing_key("account-identity"), phone_number);
}

Bytes FakePhone::device_identity_container(const DeviceIdentityRequest& request) const {
  ferrule::ferroschema::ADVDeviceIdentity identity;
  identity.set_raw_id(request.raw_id);
  identity.set_timestamp(request.timestamp);
  identity.set_key_index(request.key_index);
  if (request.hosted) identity.set_device_type(ferrule::ferroschema::ADVIdentityKind(1));
  const auto details = identity.SerializeAsString();

  const std::array<std::uint8_t, 2> account_prefix = {0x06, static_cast<std::uint8_t>(request.hosted ? 0x05 : 0x00)};
  const auto signed_message = concat({account_prefix, bytes_of(details), request.companion_identity_key});
  ferrule::ferroschema::ADVSignedDeviceIdentity signed_identity;
  signed_identity.set_details(details);
  signed_identity.set_account_signature_key(as_string(account_.montgomery_public));
  signed_identity.set_account_signature(as_string(account_.sign(signed_message)));
  const auto signed_bytes = signed_identity.SerializeAsString();

  const std::array<std::uint8_t, 2> hmac_prefix = {0x06, 0x05};
  const auto hmac_input =
      request.hosted ? concat({hmac_prefix, bytes_of(signed_bytes)}) : concat({bytes_of(signed_bytes)});
  ferrule::ferroschema::ADVHmacContainer container;
  container.set_details(signed_bytes);
  container.set_hmac(as_string(hmac_sha256(request.adv_secret, hmac_input)));
  if (request.hosted) container.set_account_type(ferrule::ferroschema::ADVAccountType(1));
  const auto text = container.SerializeAsString();
  return Bytes(text.begin(), text.end());
}

std::expected<void, PhoneError> FakePhone::check_device_signature(ByteView signed_identity,
                                                                  const Key32& companion_identity_key) const {
  ferrule::ferroschema::ADVSignedDeviceIdentity identity;
  if (!identity.ParseFromArray(signed_identity.data(), static_cast<int>(signed_identity.size()))) {
    return refuse("the signed identity does not decode");
  }
  if (identity.account_signature_key() != as_string(account_.montgomery_public)) {
    return refuse("the signed identity names another account key");
  }
  if (identity.device_signature().size() != 64) return refuse("the device signature is not 64 bytes");
  const std::array<std::uint8_t, 2> device_prefix = {0x06, 0x01};
  const auto message = concat({device_prefix, bytes_of(identity.details()), companion_identity_key,
                               account_.montgomery_public});
  curve::Signature signature{};
  std::copy_n(identity.device_signature().begin(), 64, signature.begin());
  if (!curve::verify_signature(curve::CurvePublicKey(companion_identity_key), message, signature)) {
    return refuse("the device signature does not verify");
  }
  return {};
}

std::expected<PrimaryHello, PhoneError> FakePhone::accept_code(ByteView wrapped_companion_ephemeral,
                                                               std::string_view code) {
  auto companion = unwrap_with_code(wrapped_companion_ephemeral, code);
  if (!companion) return std::unexpected(companion.error());
  companion_ephemeral_ = *companion;
  primary_ephemeral_ = KeySource::random().dh_pair("primary-ephemeral");
  return PrimaryHello{wrap_with_code(primary_ephemeral_->public_key, code), account_.montgomery_public};
}

std::expected<OpenedBundle, PhoneError> FakePhone::open_key_bundle(ByteView wrapped_bundle) const {
  if (!companion_ephemeral_ || !primary_ephemeral_) return refuse("no code was accepted");
  if (wrapped_bundle.size() != kWrappedBundleLength) {
    return refuse("wrapped bundle of " + std::to_string(wrapped_bundle.size()) + " bytes, expected 156");
  }
  const auto ephemeral_secret = agree(primary_ephemeral_->private_key, *companion_ephemeral_);
  if (!ephemeral_secret) return refuse("ephemeral key agreement failed");
  const auto bundle_key = hkdf_sha256(*ephemeral_secret, wrapped_bundle.subspan(0, 32),
                                      bytes_of("link_code_pairing_key_bundle_encryption_key"), 32);
  const auto bundle = aes_gcm_open(bundle_key, wrapped_bundle.subspan(32, 12), wrapped_bundle.subspan(44));
  if (!bundle || bundle->size() != 96) return refuse("the key bundle does not open (wrong code?)");
  OpenedBundle opened;
  std::copy_n(bundle->begin(), 32, opened.companion_identity_key.begin());
  if (!std::equal(bundle->begin() + 32, bundle->begin() + 64, account_.montgomery_public.begin())) {
    return refuse("the key bundle names another primary identity");
  }
  const auto identity_secret = agree(account_scalar(account_), opened.companion_identity_key);
  if (!identity_secret) return refuse("identity key agreement failed");
  const auto material = concat({*ephemeral_secret, *identity_secret, ByteView(bundle->data() + 64, 32)});
  const auto secret = hkdf_sha256(material, {}, bytes_of("adv_secret"), 32);
  std::copy_n(secret.begin(), 32, opened.adv_secret.begin());
  return opened;
}

}  // namespace testkit::localservice
