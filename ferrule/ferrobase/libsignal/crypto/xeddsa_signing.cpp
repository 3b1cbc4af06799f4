#include "ferrule/ferrobase/libsignal/crypto/xeddsa_signing.h"

namespace ferrule::ferrobase::libsignal::crypto {

Signature calculate_signature(const CurveKeyPair& key_pair, ByteView message, core::RandomSource& random) {
  // The engine's signer does every step in constant time and hashes the
  // message pieces in place: clamping, the Edwards public key and its sign
  // bit, r from the 0xFE/0xFF prefix, the scalar, the message and 64 random
  // bytes, then R, h and s.
  const CurvePrivateKey key(key_pair.private_key);
  const ByteView pieces[] = {message};
  return xeddsa_sign(key, pieces, random);
}

}  // namespace ferrule::ferrobase::libsignal::crypto
