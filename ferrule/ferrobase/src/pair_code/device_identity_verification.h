// device_identity_verification.h - the companion's check of the identity
// the primary phone issues for it at pair-success, and its countersignature.
//
// The phone sends an HMAC container (keyed with the ADV secret this device
// shares with the phone) around the account's signed identity of this
// device. The check, in order: the HMAC (compared in constant time), the
// account's XEdDSA signature over the details and this device's identity
// key, then the device's own XEdDSA signature is added:
//
//   ORVO_TRY(verified, verify_device_identity(container, device.adv_secret_key, device.identity_key));
//   ... answer with device_sign_node(id, verified.signed_identity, verified.key_index)
//
// A failure changes nothing and is answered with the error's status and
// code; the pairing does not complete.
#ifndef FERRULE_FERROBASE_SRC_PAIR_CODE_DEVICE_IDENTITY_VERIFICATION_H
#define FERRULE_FERROBASE_SRC_PAIR_CODE_DEVICE_IDENTITY_VERIFICATION_H

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/src/pair_code/pair_crypto_error.h"

namespace ferrule::ferrobase::pair_code {

/// The countersigned identity to send back.
struct VerifiedDeviceIdentity {
  /// The signed identity re-encoded with this device's signature in field 4
  /// (details, account key and account signature as received).
  std::vector<std::uint8_t> signed_identity;
  std::uint32_t key_index = 0;
};

/// Checks `container` (the bytes of pair-success's <device-identity>)
/// against `adv_secret` and countersigns it with `identity`; the signature's
/// random input comes from `random`. Pure apart from that; any thread.
[[nodiscard]] std::expected<VerifiedDeviceIdentity, PairCryptoError> verify_device_identity(
    std::span<const std::uint8_t> container, const std::array<std::uint8_t, 32>& adv_secret,
    const libsignal::store::KeyPair& identity, libsignal::core::RandomSource& random) noexcept;
/// The same with a newly seeded generator.
[[nodiscard]] std::expected<VerifiedDeviceIdentity, PairCryptoError> verify_device_identity(
    std::span<const std::uint8_t> container, const std::array<std::uint8_t, 32>& adv_secret,
    const libsignal::store::KeyPair& identity) noexcept;

}  // namespace ferrule::ferrobase::pair_code

#endif  // FERRULE_FERROBASE_SRC_PAIR_CODE_DEVICE_IDENTITY_VERIFICATION_H
