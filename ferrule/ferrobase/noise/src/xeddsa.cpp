#include "ferrule/ferrobase/noise/src/xeddsa.h"

#include <memory>

#include <openssl/bn.h>
#include <sodium.h>

namespace ferrobase_noise {
namespace {

struct BnDeleter {
  void operator()(BIGNUM* bn) const noexcept { BN_free(bn); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const noexcept { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

}  // namespace

std::optional<Key32> montgomery_to_edwards(const Key32& montgomery, std::uint8_t sign_bit) {
  // y = (u - 1) / (u + 1) mod p, p = 2^255 - 19; the top bit of the encoded
  // u is not part of the coordinate.
  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  Bn p(BN_new()), u(BN_new()), num(BN_new()), den(BN_new()), y(BN_new());
  if (!ctx || !p || !u || !num || !den || !y) return std::nullopt;
  if (BN_set_word(p.get(), 1) != 1 || BN_lshift(p.get(), p.get(), 255) != 1 ||
      BN_sub_word(p.get(), 19) != 1) {
    return std::nullopt;
  }
  Key32 u_bytes = montgomery;
  u_bytes[31] &= 0x7F;
  if (BN_lebin2bn(u_bytes.data(), static_cast<int>(u_bytes.size()), u.get()) == nullptr ||
      BN_nnmod(u.get(), u.get(), p.get(), ctx.get()) != 1 || BN_copy(num.get(), u.get()) == nullptr ||
      BN_copy(den.get(), u.get()) == nullptr ||
      BN_mod_sub(num.get(), num.get(), BN_value_one(), p.get(), ctx.get()) != 1 ||
      BN_mod_add(den.get(), den.get(), BN_value_one(), p.get(), ctx.get()) != 1) {
    return std::nullopt;
  }
  if (BN_is_zero(den.get())) return std::nullopt;
  if (BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get()) == nullptr ||
      BN_mod_mul(y.get(), num.get(), den.get(), p.get(), ctx.get()) != 1) {
    return std::nullopt;
  }
  Key32 edwards{};
  if (BN_bn2lebinpad(y.get(), edwards.data(), static_cast<int>(edwards.size())) != 32) return std::nullopt;
  edwards[31] = static_cast<std::uint8_t>((edwards[31] & 0x7F) | ((sign_bit & 1) << 7));
  return edwards;
}

bool xeddsa_verify(const Key32& edwards_key, std::span<const ByteView> message_parts, ByteView signature) {
  if (signature.size() != 64) return false;
  std::uint8_t sig[64];
  std::copy(signature.begin(), signature.end(), sig);
  sig[63] &= 0x7F;  // the signer's sign bit, not part of s
  if ((sig[63] & 0xE0) != 0) return false;
  ensure_sodium_ready();

  Bytes message;
  for (const auto part : message_parts) message.insert(message.end(), part.begin(), part.end());
  return crypto_sign_ed25519_verify_detached(sig, message.data(), message.size(), edwards_key.data()) == 0;
}

}  // namespace ferrobase_noise
