// media_blob.h - media encrypted the way the client decrypts downloads.
//
//   const auto media = encrypt_media(photo_bytes, MediaKind::Image, media_key);
//   routes.set("/m/photo", HttpResponse{.body = media.blob});
//   // the message the client receives names media.media_key, media.file_sha256, ...
//
// The media key is expanded with HKDF-SHA256 (no salt, the kind's info
// text, 112 bytes): IV, AES-256 key, HMAC key. The blob is the AES-256-CBC
// ciphertext of the PKCS#7-padded file followed by the first 10 bytes of
// HMAC-SHA256(HMAC key, IV || ciphertext).
#ifndef TESTKIT_LOCALSERVICE_MEDIA_BLOB_H
#define TESTKIT_LOCALSERVICE_MEDIA_BLOB_H

#include <array>
#include <cstdint>
#include <string_view>

#include "testkit/localservice/digests.h"
#include "testkit/localservice/service_keys.h"

namespace testkit::localservice {

/// The media kinds, numbered as the client numbers them.
enum class MediaKind : std::uint8_t {
  Image = 0,
  Video = 1,
  Audio = 2,
  Document = 3,
  History = 4,
  AppState = 5,
  ImageAlias6 = 6,
  StickerPack = 7,
  StickerPackThumbnail = 8,
  LinkThumbnail = 9,
  ImageAlias10 = 10,
};

/// The HKDF info text of a kind, e.g. "ZaravUzu Image Keys".
[[nodiscard]] std::string_view media_info_text(MediaKind kind);

/// The 112 bytes the media key expands to.
[[nodiscard]] std::array<std::uint8_t, 112> expand_media_key(const Key32& media_key, MediaKind kind);

/// An encrypted file and what a message about it names.
struct EncryptedMedia {
  Bytes blob;
  Key32 media_key{};
  /// SHA-256 of the file.
  Key32 file_sha256{};
  /// SHA-256 of the blob, MAC included.
  Key32 file_enc_sha256{};
  std::uint64_t file_length = 0;
};

[[nodiscard]] EncryptedMedia encrypt_media(ByteView plaintext, MediaKind kind, const Key32& media_key);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_MEDIA_BLOB_H
