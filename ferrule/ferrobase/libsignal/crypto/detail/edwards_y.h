// edwards_y.h - the Edwards y-coordinate of a Curve25519 Montgomery
// u-coordinate, y = (u - 1) / (u + 1) over GF(2^255 - 19), for checking
// XEdDSA signatures (private to the library).
//
// Only public values go through here (verification keys), so the field
// arithmetic is plain 64-bit limb code without secret-dependent care.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_DETAIL_EDWARDS_Y_H
#define FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_DETAIL_EDWARDS_Y_H

#include <array>
#include <cstdint>
#include <optional>

namespace ferrule::ferrobase::libsignal::crypto::detail {

/// True when `u`, read as a 256-bit little-endian number, is below
/// p = 2^255 - 19: the only encoding honest X25519 code produces.
[[nodiscard]] bool is_canonical_u(const std::array<std::uint8_t, 32>& u) noexcept;

/// The canonical 32-byte little-endian encoding of y (bit 255 clear), or
/// none when `u` (read as a 256-bit little-endian number) is not below
/// p = 2^255 - 19, or u = p - 1, for which y is undefined.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> edwards_y_of_montgomery_u(
    const std::array<std::uint8_t, 32>& u) noexcept;

}  // namespace ferrule::ferrobase::libsignal::crypto::detail

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CRYPTO_DETAIL_EDWARDS_Y_H
