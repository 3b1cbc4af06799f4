#include "ferrule/ferrobase/libsignal/crypto/detail/edwards_y.h"

#include <cstring>

namespace ferrule::ferrobase::libsignal::crypto::detail {
namespace {

// [field elements] GF(2^255 - 19) in five 51-bit limbs (radix 2^51).

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr u64 kMask51 = (u64{1} << 51) - 1;

struct Fe {
  u64 v[5];
};

u64 load64(const std::uint8_t* p) {
  u64 x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
  return x;
}

/// From 32 little-endian bytes whose bit 255 is clear.
Fe from_bytes(const std::array<std::uint8_t, 32>& s) {
  const u64 w0 = load64(s.data());
  const u64 w1 = load64(s.data() + 8);
  const u64 w2 = load64(s.data() + 16);
  const u64 w3 = load64(s.data() + 24);
  return Fe{{w0 & kMask51, ((w0 >> 51) | (w1 << 13)) & kMask51, ((w1 >> 38) | (w2 << 26)) & kMask51,
             ((w2 >> 25) | (w3 << 39)) & kMask51, (w3 >> 12) & kMask51}};
}

/// One carry pass: every limb below 2^51 plus at most a small excess in v[0].
void carry(Fe& f) {
  for (int i = 0; i < 4; ++i) {
    f.v[i + 1] += f.v[i] >> 51;
    f.v[i] &= kMask51;
  }
  f.v[0] += 19 * (f.v[4] >> 51);
  f.v[4] &= kMask51;
}

/// The canonical encoding (the value reduced below p).
std::array<std::uint8_t, 32> to_bytes(Fe f) {
  carry(f);
  carry(f);
  // f < 2^255 now. Adding 19 carries out of bit 255 exactly when f >= p;
  // adding 2^255 - 19 back and dropping bit 255 leaves f mod p.
  f.v[0] += 19;
  carry(f);
  f.v[0] += (u64{1} << 51) - 19;
  for (int i = 1; i < 5; ++i) f.v[i] += (u64{1} << 51) - 1;
  for (int i = 0; i < 4; ++i) {
    f.v[i + 1] += f.v[i] >> 51;
    f.v[i] &= kMask51;
  }
  f.v[4] &= kMask51;
  const u64 w0 = f.v[0] | (f.v[1] << 51);
  const u64 w1 = (f.v[1] >> 13) | (f.v[2] << 38);
  const u64 w2 = (f.v[2] >> 26) | (f.v[3] << 25);
  const u64 w3 = (f.v[3] >> 39) | (f.v[4] << 12);
  std::array<std::uint8_t, 32> out{};
  const u64 words[4] = {w0, w1, w2, w3};
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 8; ++b) out[static_cast<std::size_t>(8 * w + b)] = static_cast<std::uint8_t>(words[w] >> (8 * b));
  return out;
}

Fe add_small(const Fe& a, u64 k) {
  Fe r = a;
  r.v[0] += k;
  carry(r);
  return r;
}

/// a - k for a small k, computed as a + 2p - k so no limb goes negative.
Fe sub_small(const Fe& a, u64 k) {
  Fe r = a;
  r.v[0] += 2 * ((u64{1} << 51) - 19) - k;
  for (int i = 1; i < 5; ++i) r.v[i] += 2 * ((u64{1} << 51) - 1);
  carry(r);
  return r;
}

Fe mul(const Fe& a, const Fe& b) {
  const u64 b1_19 = 19 * b.v[1];
  const u64 b2_19 = 19 * b.v[2];
  const u64 b3_19 = 19 * b.v[3];
  const u64 b4_19 = 19 * b.v[4];
  u128 r0 = u128{a.v[0]} * b.v[0] + u128{a.v[1]} * b4_19 + u128{a.v[2]} * b3_19 + u128{a.v[3]} * b2_19 +
            u128{a.v[4]} * b1_19;
  u128 r1 = u128{a.v[0]} * b.v[1] + u128{a.v[1]} * b.v[0] + u128{a.v[2]} * b4_19 + u128{a.v[3]} * b3_19 +
            u128{a.v[4]} * b2_19;
  u128 r2 = u128{a.v[0]} * b.v[2] + u128{a.v[1]} * b.v[1] + u128{a.v[2]} * b.v[0] + u128{a.v[3]} * b4_19 +
            u128{a.v[4]} * b3_19;
  u128 r3 = u128{a.v[0]} * b.v[3] + u128{a.v[1]} * b.v[2] + u128{a.v[2]} * b.v[1] + u128{a.v[3]} * b.v[0] +
            u128{a.v[4]} * b4_19;
  u128 r4 = u128{a.v[0]} * b.v[4] + u128{a.v[1]} * b.v[3] + u128{a.v[2]} * b.v[2] + u128{a.v[3]} * b.v[1] +
            u128{a.v[4]} * b.v[0];
  r1 += static_cast<u64>(r0 >> 51);
  r2 += static_cast<u64>(r1 >> 51);
  r3 += static_cast<u64>(r2 >> 51);
  r4 += static_cast<u64>(r3 >> 51);
  Fe out{{static_cast<u64>(r0) & kMask51, static_cast<u64>(r1) & kMask51, static_cast<u64>(r2) & kMask51,
          static_cast<u64>(r3) & kMask51, static_cast<u64>(r4) & kMask51}};
  out.v[0] += 19 * static_cast<u64>(r4 >> 51);
  out.v[1] += out.v[0] >> 51;
  out.v[0] &= kMask51;
  return out;
}

Fe square_times(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = mul(a, a);
  return a;
}

/// z^(p - 2), the inverse of a non-zero z (zero maps to zero).
Fe invert(const Fe& z) {
  const Fe z2 = mul(z, z);
  const Fe z9 = mul(square_times(z2, 2), z);
  const Fe z11 = mul(z9, z2);
  const Fe z_5_0 = mul(mul(z11, z11), z9);                    // z^(2^5 - 1)
  const Fe z_10_0 = mul(square_times(z_5_0, 5), z_5_0);       // z^(2^10 - 1)
  const Fe z_20_0 = mul(square_times(z_10_0, 10), z_10_0);    // z^(2^20 - 1)
  const Fe z_40_0 = mul(square_times(z_20_0, 20), z_20_0);    // z^(2^40 - 1)
  const Fe z_50_0 = mul(square_times(z_40_0, 10), z_10_0);    // z^(2^50 - 1)
  const Fe z_100_0 = mul(square_times(z_50_0, 50), z_50_0);   // z^(2^100 - 1)
  const Fe z_200_0 = mul(square_times(z_100_0, 100), z_100_0);  // z^(2^200 - 1)
  const Fe z_250_0 = mul(square_times(z_200_0, 50), z_50_0);  // z^(2^250 - 1)
  return mul(square_times(z_250_0, 5), z11);                  // z^(2^255 - 21)
}

bool is_zero(const std::array<std::uint8_t, 32>& bytes) {
  std::uint8_t any = 0;
  for (const std::uint8_t b : bytes) any |= b;
  return any == 0;
}

}  // namespace

bool is_canonical_u(const std::array<std::uint8_t, 32>& u) noexcept {
  if (u[31] != 0x7F) return u[31] < 0x7F;
  for (std::size_t i = 30; i >= 1; --i)
    if (u[i] != 0xFF) return true;
  return u[0] < 0xED;
}

std::optional<std::array<std::uint8_t, 32>> edwards_y_of_montgomery_u(const std::array<std::uint8_t, 32>& u) noexcept {
  if (!is_canonical_u(u)) return std::nullopt;
  const Fe fu = from_bytes(u);
  const Fe den = add_small(fu, 1);
  if (is_zero(to_bytes(den))) return std::nullopt;  // u = -1
  return to_bytes(mul(sub_small(fu, 1), invert(den)));
}

}  // namespace ferrule::ferrobase::libsignal::crypto::detail
