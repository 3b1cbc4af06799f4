#include "ferrule/ferrobase/libsignal/crypto/curve.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "ferrule/ferrobase/libsignal/crypto/detail/edwards_y.h"

namespace ferrule::ferrobase::libsignal::crypto {
namespace {

void sha512_pieces(std::initializer_list<ByteView> head, MessagePieces message, std::initializer_list<ByteView> tail,
                   std::uint8_t out[64]) {
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  for (const auto& p : head) crypto_hash_sha512_update(&st, p.data(), p.size());
  for (const auto& p : message) crypto_hash_sha512_update(&st, p.data(), p.size());
  for (const auto& p : tail) crypto_hash_sha512_update(&st, p.data(), p.size());
  crypto_hash_sha512_final(&st, out);
}

void reduce32(const std::uint8_t in[32], std::uint8_t out[32]) {
  std::uint8_t wide[64] = {};
  std::memcpy(wide, in, 32);
  crypto_core_ed25519_scalar_reduce(out, wide);
  sodium_memzero(wide, sizeof(wide));
}

}  // namespace

const std::optional<EdwardsForm>& CurvePublicKey::edwards(unsigned sign) const {
  // Both forms share y; one conversion fills both.
  std::call_once(once_, [&] {
    const auto y = detail::edwards_y_of_montgomery_u(u_);
    if (!y) return;
    for (unsigned s = 0; s < 2; ++s) {
      EdwardsForm form;
      form.compressed = *y;
      form.compressed[31] = static_cast<std::uint8_t>(form.compressed[31] | (s << 7));
      forms_[s] = form;
    }
  });
  return forms_[sign & 1];
}

bool CurvePublicKey::verify(MessagePieces message, const Signature& signature) const {
  const auto& form = edwards(signature[63] >> 7);
  if (!form) return false;
  return xeddsa_verify(*form, message, signature);
}

bool operator==(const CurvePublicKey& a, const CurvePublicKey& b) noexcept {
  return core::constant_time_equal(a.u_, b.u_);
}

CurvePrivateKey::CurvePrivateKey(const std::array<std::uint8_t, 32>& bytes) : key_(bytes) {
  core::clamp_private_key(key_.data());
}

const std::array<std::uint8_t, 32>& CurvePrivateKey::edwards_public() const {
  std::call_once(once_, [&] { crypto_scalarmult_ed25519_base_noclamp(edwards_.data(), key_.data()); });
  return edwards_;
}

std::array<std::uint8_t, 32> CurvePrivateKey::public_key() const {
  std::array<std::uint8_t, 32> out{};
  crypto_scalarmult_curve25519_base(out.data(), key_.data());
  return out;
}

Signature xeddsa_sign(const CurvePrivateKey& key, MessagePieces message, core::RandomSource& random) {
  std::uint8_t z[64];
  random.fill(z, sizeof(z));
  std::uint8_t a[32];
  std::memcpy(a, key.scalar().data(), 32);
  const auto& big_a = key.edwards_public();

  std::uint8_t prefix[32];
  prefix[0] = 0xFE;
  std::memset(prefix + 1, 0xFF, 31);
  std::uint8_t digest[64];
  sha512_pieces({ByteView(prefix, 32), ByteView(a, 32)}, message, {ByteView(z, 64)}, digest);
  std::uint8_t r[32];
  crypto_core_ed25519_scalar_reduce(r, digest);
  Signature sig{};
  crypto_scalarmult_ed25519_base_noclamp(sig.data(), r);
  sha512_pieces({ByteView(sig.data(), 32), ByteView(big_a.data(), 32)}, message, {}, digest);
  std::uint8_t h[32];
  crypto_core_ed25519_scalar_reduce(h, digest);
  std::uint8_t a_red[32];
  reduce32(a, a_red);
  std::uint8_t ha[32];
  crypto_core_ed25519_scalar_mul(ha, h, a_red);
  crypto_core_ed25519_scalar_add(sig.data() + 32, r, ha);
  sig[63] = static_cast<std::uint8_t>((sig[63] & 0x7F) | (big_a[31] & 0x80));
  sodium_memzero(a, sizeof(a));
  sodium_memzero(a_red, sizeof(a_red));
  sodium_memzero(r, sizeof(r));
  sodium_memzero(ha, sizeof(ha));
  sodium_memzero(z, sizeof(z));
  sodium_memzero(digest, sizeof(digest));
  return sig;
}

bool xeddsa_verify(const EdwardsForm& form, MessagePieces message, const Signature& signature) {
  // s must be below 2^253 (bits 5 and 6 of byte 63 clear); bit 7 is the
  // sign of A, not part of s.
  if ((signature[63] & 0x60) != 0) return false;
  Signature ed25519 = signature;
  ed25519[63] &= 0x7F;
  // libsodium's Ed25519 check is variable-time (only public values here):
  // R' = s·B - h·A with h = SHA-512(R || A || M) mod l, compared with R in
  // constant time. It also refuses s >= l, an R or A of small order and a
  // non-canonical A, none of which an honest signer produces.
  if (message.size() == 1) {
    const ByteView m = message.front();
    return crypto_sign_ed25519_verify_detached(ed25519.data(), m.data(), m.size(), form.compressed.data()) == 0;
  }
  std::vector<std::uint8_t> joined;
  std::size_t total = 0;
  for (const ByteView piece : message) total += piece.size();
  joined.reserve(total);
  for (const ByteView piece : message) joined.insert(joined.end(), piece.begin(), piece.end());
  return crypto_sign_ed25519_verify_detached(ed25519.data(), joined.data(), joined.size(), form.compressed.data()) == 0;
}

core::Key32 generate_private_key(core::RandomSource& random) {
  core::Key32 key;
  random.fill(key.data(), 32);
  core::clamp_private_key(key.data());
  return key;
}

}  // namespace ferrule::ferrobase::libsignal::crypto
