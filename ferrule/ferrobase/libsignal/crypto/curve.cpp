#include "ferrule/ferrobase/libsignal/crypto/curve.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace ferrobase_libsignal::crypto {
namespace {

struct Bn {
  Bn() : p(BN_new()) {}
  ~Bn() { BN_free(p); }
  Bn(const Bn&) = delete;
  Bn& operator=(const Bn&) = delete;
  BIGNUM* p;
};

void le_to_bn(const std::uint8_t* le, BIGNUM* out) {
  std::uint8_t be[32];
  for (int i = 0; i < 32; ++i) be[i] = le[31 - i];
  BN_bin2bn(be, 32, out);
}

void bn_to_le(const BIGNUM* v, std::uint8_t* le) {
  std::uint8_t be[32];
  BN_bn2binpad(v, be, 32);
  for (int i = 0; i < 32; ++i) le[i] = be[31 - i];
}

/// Edwards y = (u - 1) / (u + 1) over 2^255 - 19, with the sign bit set;
/// none when u = -1 or no point with that y exists.
std::optional<EdwardsForm> montgomery_to_edwards(const std::array<std::uint8_t, 32>& u_bytes, unsigned sign) {
  std::uint8_t masked[32];
  std::memcpy(masked, u_bytes.data(), 32);
  masked[31] &= 0x7F;
  Bn p, u, num, den, y, one;
  BN_CTX* ctx = BN_CTX_new();
  BN_set_bit(p.p, 255);
  BN_sub_word(p.p, 19);
  le_to_bn(masked, u.p);
  BN_nnmod(u.p, u.p, p.p, ctx);
  BN_one(one.p);
  BN_mod_sub(num.p, u.p, one.p, p.p, ctx);
  BN_mod_add(den.p, u.p, one.p, p.p, ctx);
  std::optional<EdwardsForm> result;
  if (!BN_is_zero(den.p) && BN_mod_inverse(den.p, den.p, p.p, ctx) != nullptr) {
    BN_mod_mul(y.p, num.p, den.p, p.p, ctx);
    EdwardsForm form;
    bn_to_le(y.p, form.compressed.data());
    form.compressed[31] = static_cast<std::uint8_t>((form.compressed[31] & 0x7F) | (sign << 7));
    if (crypto_core_ed25519_is_valid_point(form.compressed.data()) == 1) result = form;
  }
  BN_CTX_free(ctx);
  return result;
}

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
  sign &= 1;
  std::call_once(once_[sign], [&] { forms_[sign] = montgomery_to_edwards(u_, sign); });
  return forms_[sign];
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
  const std::uint8_t top = signature[63] & 0x7F;
  if (top > 31) return false;
  std::uint8_t digest[64];
  sha512_pieces({ByteView(signature.data(), 32), ByteView(form.compressed.data(), 32)}, message, {}, digest);
  std::uint8_t h[32];
  crypto_core_ed25519_scalar_reduce(h, digest);
  std::uint8_t s_raw[32];
  std::memcpy(s_raw, signature.data() + 32, 32);
  s_raw[31] &= 0x7F;
  std::uint8_t s[32];
  reduce32(s_raw, s);
  // R' = s·B - h·A. libsodium refuses the identity as a product; such a
  // product cannot give a canonical R of a valid signature.
  std::uint8_t sb[32];
  std::uint8_t ha[32];
  std::uint8_t r_check[32];
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ha, h, form.compressed.data()) != 0) return false;
  if (crypto_core_ed25519_sub(r_check, sb, ha) != 0) return false;
  return core::constant_time_equal(ByteView(r_check, 32), ByteView(signature.data(), 32));
}

core::Key32 generate_private_key(core::RandomSource& random) {
  core::Key32 key;
  random.fill(key.data(), 32);
  core::clamp_private_key(key.data());
  return key;
}

}  // namespace ferrobase_libsignal::crypto
