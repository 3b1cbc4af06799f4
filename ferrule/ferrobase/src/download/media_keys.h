// media_keys.h - the keys of one media file, expanded from its media key.
//
//   ORVO_TRY(keys, expand_media_key(media_key, 0));   // 0: an image
//   keys.iv(); keys.cipher_key(); keys.mac_key();
//
// HKDF-SHA256 (RFC 5869) with the media key as input keying material, no
// salt (32 zero bytes), the info text of the media kind and 112 bytes of
// output: the CBC IV (0..16), the AES-256 key (16..48), the HMAC-SHA256
// key (48..80); the last 32 bytes are not used by downloads.
#ifndef FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_KEYS_H
#define FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_KEYS_H

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::download {

/// Length of the expanded media key.
inline constexpr std::size_t kExpandedMediaKeyLength = 112;
/// The highest media-kind index (kinds run from 0 to 10).
inline constexpr std::uint8_t kMaxMediaKind = 10;

/// The HKDF info text of media kind `media_type` ("ZaravUzu Image Keys"
/// for 0, 6 and 10); none for an index above kMaxMediaKind.
[[nodiscard]] std::optional<std::string_view> media_info_text(std::uint8_t media_type);

/// The 112 expanded bytes and the keys in them. Secret: no text form.
class MediaKeys {
 public:
  explicit MediaKeys(const std::array<std::uint8_t, kExpandedMediaKeyLength>& expanded)
      : expanded_(expanded) {}

  /// All 112 bytes.
  [[nodiscard]] const std::array<std::uint8_t, kExpandedMediaKeyLength>& expanded() const {
    return expanded_;
  }
  /// The CBC IV, also the first input of the MAC.
  [[nodiscard]] std::array<std::uint8_t, 16> iv() const;
  /// The AES-256 key.
  [[nodiscard]] std::array<std::uint8_t, 32> cipher_key() const;
  /// The HMAC-SHA256 key.
  [[nodiscard]] std::array<std::uint8_t, 32> mac_key() const;

 private:
  std::array<std::uint8_t, kExpandedMediaKeyLength> expanded_;
};

/// Expands `media_key` for media kind `media_type`. Fails with
/// "HKDF expand failed: unknown media kind {}" for a kind above
/// kMaxMediaKind (no key text is ever guessed for it).
[[nodiscard]] std::expected<MediaKeys, support::GeneralError> expand_media_key(
    std::span<const std::uint8_t> media_key, std::uint8_t media_type);

}  // namespace ferrule::ferrobase::download

#endif  // FERRULE_FERROBASE_SRC_DOWNLOAD_MEDIA_KEYS_H
