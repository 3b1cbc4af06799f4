// webp.h - tells animated WebP images from still ones (sticker checks).
#ifndef FERRULE_FERROBASE_SRC_CRYPTO_WEBP_H
#define FERRULE_FERROBASE_SRC_CRYPTO_WEBP_H

#include <cstdint>
#include <span>

namespace ferrule::ferrobase::crypto {

/// Whether `data` is an animated WebP: at least 20 bytes, "RIFF" at 0 and
/// "WEBP" at 8; then the chunks from offset 12 (code, 32-bit little-endian
/// size, data padded to even length) are walked: a "VP8X" chunk of at least
/// 10 bytes with its animation flag (0x02) set, or any "ANIM" or "ANMF"
/// chunk, makes it animated. The walk ends when fewer than 8 bytes remain.
[[nodiscard]] bool is_animated_webp(std::span<const std::uint8_t> data) noexcept;

}  // namespace ferrule::ferrobase::crypto

#endif  // FERRULE_FERROBASE_SRC_CRYPTO_WEBP_H
