// xeddsa_signing.h - XEdDSA signatures made with a Curve25519 key pair and
// a caller's random generator (the protocol client lends its own).
//
//   auto random = client_core::seeded_from_thread_rng();
//   const auto signature = crypto::calculate_signature(key_pair, message, random);
//
// Peers verify with the engine's XEdDSA verification against the public
// key (CurvePublicKey::verify); the signature's last byte carries the sign
// of the signer's Edwards public key in its top bit.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_XEDDSA_SIGNING_H
#define FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_XEDDSA_SIGNING_H

#include <array>
#include <cstdint>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"

namespace ferrule::ferrobase::libsignal::crypto {

/// A Curve25519 key pair as the device record keeps it.
struct CurveKeyPair {
  std::array<std::uint8_t, 32> private_key{};
  std::array<std::uint8_t, 32> public_key{};
};

/// The XEdDSA signature of `message` with the pair's private key (clamped
/// first), with 64 fresh bytes of `random` as the nonce input. Never fails.
/// The signature follows from the private key alone; `public_key` is not
/// read.
[[nodiscard]] Signature calculate_signature(const CurveKeyPair& key_pair, ByteView message, core::RandomSource& random);

}  // namespace ferrule::ferrobase::libsignal::crypto

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_XEDDSA_SIGNING_H
