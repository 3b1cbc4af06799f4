// xeddsa.h - verification of XEdDSA signatures made with Curve25519 keys.
//
// A Curve25519 (Montgomery) public key has two Edwards forms that differ in
// the sign bit; the signer records which one it used in the top bit of the
// signature's last byte:
//
//   auto edwards = montgomery_to_edwards(signer_key, signature[63] >> 7);
//   bool valid = edwards && xeddsa_verify(*edwards, {{details}}, signature);
#ifndef FERRULE_FERROBASE_NOISE_SRC_XEDDSA_H
#define FERRULE_FERROBASE_NOISE_SRC_XEDDSA_H

#include <cstdint>
#include <optional>
#include <span>

#include "ferrule/ferrobase/noise/src/crypto_provider.h"

namespace ferrobase_noise {

/// The Edwards encoding (y with `sign_bit` as its top bit) of the Montgomery
/// u-coordinate `montgomery`; empty when u = -1, which has no Edwards form.
[[nodiscard]] std::optional<Key32> montgomery_to_edwards(const Key32& montgomery, std::uint8_t sign_bit);

/// Whether `signature` (64 bytes: R and s, the top bit of s carrying the
/// signer's sign bit) is a valid signature of the concatenated `message_parts`
/// under `edwards_key`. A signature whose s has any of its top three bits set
/// (ignoring the sign bit) is rejected at once.
[[nodiscard]] bool xeddsa_verify(const Key32& edwards_key, std::span<const ByteView> message_parts,
                                 ByteView signature);

}  // namespace ferrobase_noise

#endif  // FERRULE_FERROBASE_NOISE_SRC_XEDDSA_H
