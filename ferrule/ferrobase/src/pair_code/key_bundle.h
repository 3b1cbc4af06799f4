// key_bundle.h - the companion's last step of a code pairing: it agrees
// secrets with the primary's ephemeral and identity keys, derives the ADV
// secret both sides will share, and seals its identity key for the primary.
//
//   ORVO_TRY(bundle, make_key_bundle(ephemeral, primary_ephemeral, primary_identity, device.identity_key));
//   ... send bundle.wrapped in companion_finish; store bundle.adv_secret
//
// The wrapped bundle is 156 bytes: a random HKDF salt (32), a random
// AES-GCM nonce (12), then AES-256-GCM of the 96-byte bundle (companion
// identity key, primary identity key, a random value) with its 16-byte tag.
// The ADV secret is HKDF-SHA256 of the ephemeral secret, the identity
// secret and that random value (no salt, info "adv_secret").
#ifndef FERRULE_FERROBASE_SRC_PAIR_CODE_KEY_BUNDLE_H
#define FERRULE_FERROBASE_SRC_PAIR_CODE_KEY_BUNDLE_H

#include <array>
#include <cstdint>
#include <expected>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/src/pair_code/pair_code_error.h"

namespace ferrule::ferrobase::pair_code {

using libsignal::store::KeyPair;

/// Length of the wrapped key bundle.
inline constexpr std::size_t kWrappedBundleLength = 156;

struct KeyBundle {
  std::array<std::uint8_t, kWrappedBundleLength> wrapped{};
  /// The device's new ADV secret; wiped when released.
  libsignal::core::Key32 adv_secret;
};

/// Builds the bundle; draws the random value, the salt and the nonce from
/// `random`. Fails with EphemeralKeyAgreement, IdentityKeyAgreement,
/// AdvSecretKeyDerivation, BundleKeyDerivation or BundleAead, at the first
/// failing step.
[[nodiscard]] std::expected<KeyBundle, PairCodeError> make_key_bundle(
    const KeyPair& companion_ephemeral, const std::array<std::uint8_t, 32>& primary_ephemeral_pub,
    const std::array<std::uint8_t, 32>& primary_identity_pub, const KeyPair& identity,
    libsignal::core::RandomSource& random);
/// The same with a newly seeded generator.
[[nodiscard]] std::expected<KeyBundle, PairCodeError> make_key_bundle(
    const KeyPair& companion_ephemeral, const std::array<std::uint8_t, 32>& primary_ephemeral_pub,
    const std::array<std::uint8_t, 32>& primary_identity_pub, const KeyPair& identity);

}  // namespace ferrule::ferrobase::pair_code

#endif  // FERRULE_FERROBASE_SRC_PAIR_CODE_KEY_BUNDLE_H
