// hkdf.h - HKDF-SHA256 (RFC 5869), the one key-derivation entry of the
// protocol core: media keys, call keys, bot-message keys, media-retry keys,
// message-secret and reporting secrets all go through it.
//
//   std::array<std::uint8_t, 112> expanded;
//   ORVO_TRY_VOID(hkdf_sha256(media_key, std::nullopt, info, expanded));
#ifndef FERRULE_FERROBASE_SRC_CRYPTO_HKDF_H
#define FERRULE_FERROBASE_SRC_CRYPTO_HKDF_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace ferrule::ferrobase::crypto {

/// The longest output: 255 blocks of 32 bytes.
inline constexpr std::size_t kMaxHkdfSha256Output = 255 * 32;

/// Why a derivation failed.
struct HkdfError {
  std::string text;
  [[nodiscard]] const std::string& message() const noexcept { return text; }
  friend bool operator==(const HkdfError&, const HkdfError&) = default;
};

/// Fills `out` (its length is the output length) with HKDF-SHA256 of `ikm`
/// under `salt` (32 zero bytes when absent; longer than 64 bytes it is
/// hashed first, as HMAC does) and `info`. An empty `out` succeeds without
/// writing; one longer than kMaxHkdfSha256Output fails ("HKDF output length
/// {} exceeds {}") and is left as it was.
[[nodiscard]] std::expected<void, HkdfError> hkdf_sha256(std::span<const std::uint8_t> ikm,
                                                         std::optional<std::span<const std::uint8_t>> salt,
                                                         std::span<const std::uint8_t> info,
                                                         std::span<std::uint8_t> out);

}  // namespace ferrule::ferrobase::crypto

#endif  // FERRULE_FERROBASE_SRC_CRYPTO_HKDF_H
