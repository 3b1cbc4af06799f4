#include "testkit/localservice/service_keys.h"

#include <cstdlib>
#include <cstring>

#include <sodium.h>

#include "testkit/localservice/digests.h"

namespace testkit::localservice {
namespace {

/// libsodium must be ready before its first use; without a random source
/// the service cannot make keys at all.
void ensure_sodium() {
  if (sodium_init() < 0) std::abort();
}

/// HMAC-SHA256(seed, "orvo-localservice:" + label): 32 bytes that only the
/// seed and the label decide.
Key32 derive(const std::string& seed, std::string_view label) {
  const std::string message = "orvo-localservice:" + std::string(label);
  return hmac_sha256(bytes_of(seed), bytes_of(message));
}

}  // namespace

Bytes SigningKeyPair::sign(ByteView message) const {
  ensure_sodium();
  Bytes signature(crypto_sign_ed25519_BYTES);
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(), secret.data());
  // s < 2^253, so the top bit is free to carry the Edwards key's sign bit.
  signature[63] = static_cast<std::uint8_t>((signature[63] & 0x7F) | (edwards_public[31] & 0x80));
  return signature;
}

KeySource KeySource::random() {
  return KeySource(std::nullopt);
}

KeySource KeySource::from_seed(std::string_view seed) {
  return KeySource(std::string(seed));
}

Key32 KeySource::secret(std::string_view label) const {
  if (seed_) return derive(*seed_, label);
  ensure_sodium();
  Key32 out{};
  randombytes_buf(out.data(), out.size());
  return out;
}

DhKeyPair KeySource::dh_pair(std::string_view label) const {
  return dh_pair_from_private(secret(label));
}

SigningKeyPair KeySource::signing_key(std::string_view label) const {
  ensure_sodium();
  // A seed whose Edwards key has no Montgomery form is practically never
  // met; deriving again from a longer label keeps the result deterministic.
  std::string attempt(label);
  for (;;) {
    const auto seed = secret(attempt);
    SigningKeyPair key;
    crypto_sign_ed25519_seed_keypair(key.edwards_public.data(), key.secret.data(), seed.data());
    if (crypto_sign_ed25519_pk_to_curve25519(key.montgomery_public.data(), key.edwards_public.data()) == 0) {
      return key;
    }
    attempt += "+";
  }
}

DhKeyPair dh_pair_from_private(const Key32& private_key) {
  ensure_sodium();
  DhKeyPair pair;
  pair.private_key = private_key;
  pair.private_key[0] &= 0xF8;
  pair.private_key[31] &= 0x7F;
  pair.private_key[31] |= 0x40;
  crypto_scalarmult_curve25519_base(pair.public_key.data(), pair.private_key.data());
  return pair;
}

std::string as_string(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace testkit::localservice
