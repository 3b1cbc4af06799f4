#include "ferrule/ferrobase/src/pair_code/key_bundle.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/keys.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::pair_code {

namespace {

namespace core = libsignal::core;
namespace crypto = libsignal::crypto;

constexpr std::string_view kAdvSecretInfo = "adv_secret";
constexpr std::string_view kBundleKeyInfo = "link_code_pairing_key_bundle_encryption_key";
constexpr std::size_t kBundleSaltLength = 32;
constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kBundleLength = 96;
constexpr std::array<std::uint8_t, 32> kZeroSecret{};

core::ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<core::Key32, PairCodeError> agree(const KeyPair& own, const std::array<std::uint8_t, 32>& peer,
                                                PairCodeError::Kind kind) {
  auto shared = crypto::crypto_provider().calculate_agreement(own.private_key.bytes, peer);
  if (!shared) return std::unexpected(PairCodeError::key(kind, core::CurveKeyError::agreement_failed(shared.error())));
  core::Key32 out(*shared);
  core::secure_wipe(shared->data(), shared->size());
  // A low-order public key gives the all-zero secret, which anyone can
  // compute: a bundle sealed or a secret derived from it protects nothing.
  if (core::constant_time_equal(out.view(), kZeroSecret)) {
    return std::unexpected(
        PairCodeError::key(kind, core::CurveKeyError::agreement_failed(core::CryptoFailure::BadInput)));
  }
  return out;
}

}  // namespace

std::expected<KeyBundle, PairCodeError> make_key_bundle(const KeyPair& companion_ephemeral,
                                                        const std::array<std::uint8_t, 32>& primary_ephemeral_pub,
                                                        const std::array<std::uint8_t, 32>& primary_identity_pub,
                                                        const KeyPair& identity, core::RandomSource& random) {
  ORVO_TRY(ephemeral_secret, agree(companion_ephemeral, primary_ephemeral_pub, PairCodeError::Kind::EphemeralKeyAgreement));
  ORVO_TRY(identity_secret, agree(identity, primary_identity_pub, PairCodeError::Kind::IdentityKeyAgreement));

  core::Secret<kBundleLength> bundle;
  std::copy(identity.public_key.begin(), identity.public_key.end(), bundle.bytes.begin());
  std::copy(primary_identity_pub.begin(), primary_identity_pub.end(), bundle.bytes.begin() + 32);
  random.fill(bundle.data() + 64, 32);

  KeyBundle out;
  {
    core::Secret<96> material;
    std::copy_n(ephemeral_secret.data(), 32, material.data());
    std::copy_n(identity_secret.data(), 32, material.data() + 32);
    std::copy_n(bundle.data() + 64, 32, material.data() + 64);
    const auto prk = libsignal::protocol::hkdf_extract(std::nullopt, material.view());
    libsignal::protocol::hkdf_expand(prk, bytes_of(kAdvSecretInfo), out.adv_secret.data(), 32);
  }

  random.fill(out.wrapped.data(), kBundleSaltLength);
  random.fill(out.wrapped.data() + kBundleSaltLength, kNonceLength);
  core::Key32 bundle_key;
  {
    const auto prk = libsignal::protocol::hkdf_extract(core::ByteView(out.wrapped.data(), kBundleSaltLength),
                                                       ephemeral_secret.view());
    libsignal::protocol::hkdf_expand(prk, bytes_of(kBundleKeyInfo), bundle_key.data(), 32);
  }

  std::array<std::uint8_t, kNonceLength> nonce{};
  std::copy_n(out.wrapped.begin() + kBundleSaltLength, kNonceLength, nonce.begin());
  core::Bytes sealed;
  sealed.reserve(kBundleLength + 16);
  const auto sealed_ok =
      crypto::crypto_provider().aes256_gcm_encrypt(bundle_key.bytes, nonce, {}, bundle.view(), sealed);
  if (!sealed_ok) return std::unexpected(PairCodeError::bundle_aead(sealed_ok.error()));
  if (sealed.size() != kWrappedBundleLength - kBundleSaltLength - kNonceLength) {
    return std::unexpected(PairCodeError::bundle_aead(core::CryptoFailure::BackendFailed));
  }
  std::copy(sealed.begin(), sealed.end(), out.wrapped.begin() + kBundleSaltLength + kNonceLength);
  return out;
}

std::expected<KeyBundle, PairCodeError> make_key_bundle(const KeyPair& companion_ephemeral,
                                                        const std::array<std::uint8_t, 32>& primary_ephemeral_pub,
                                                        const std::array<std::uint8_t, 32>& primary_identity_pub,
                                                        const KeyPair& identity) {
  auto random = core::ChaChaRandom::seeded_from_thread_rng();
  return make_key_bundle(companion_ephemeral, primary_ephemeral_pub, primary_identity_pub, identity, random);
}

}  // namespace ferrule::ferrobase::pair_code
