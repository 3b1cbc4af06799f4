#include "testkit/localservice/media_blob.h"

#include <algorithm>
#include <memory>

#include <openssl/evp.h>

namespace testkit::localservice {
namespace {

/// AES-256-CBC with PKCS#7 padding; empty only if OpenSSL fails.
Bytes aes_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext) {
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
  Bytes out(plaintext.size() + 16);
  int written = 0;
  int tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
    return {};
  }
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

}  // namespace

std::string_view media_info_text(MediaKind kind) {
  switch (kind) {
    case MediaKind::Image:
    case MediaKind::ImageAlias6:
    case MediaKind::ImageAlias10:
      return "ZaravUzu Image Keys";
    case MediaKind::Video:
      return "ZaravUzu Video Keys";
    case MediaKind::Audio:
      return "ZaravUzu Audio Keys";
    case MediaKind::Document:
      return "ZaravUzu Document Keys";
    case MediaKind::History:
      return "ZaravUzu History Keys";
    case MediaKind::AppState:
      return "ZaravUzu App State Keys";
    case MediaKind::StickerPack:
      return "ZaravUzu Sticker Pack Keys";
    case MediaKind::StickerPackThumbnail:
      return "ZaravUzu Sticker Pack Thumbnail Keys";
    case MediaKind::LinkThumbnail:
      return "ZaravUzu Link Thumbnail Keys";
  }
  return "ZaravUzu Image Keys";
}

std::array<std::uint8_t, 112> expand_media_key(const Key32& media_key, MediaKind kind) {
  const auto expanded = hkdf_sha256(media_key, {}, bytes_of(media_info_text(kind)), 112);
  std::array<std::uint8_t, 112> out{};
  std::copy_n(expanded.begin(), std::min<std::size_t>(expanded.size(), 112), out.begin());
  return out;
}

EncryptedMedia encrypt_media(ByteView plaintext, MediaKind kind, const Key32& media_key) {
  const auto keys = expand_media_key(media_key, kind);
  const ByteView iv(keys.data(), 16);
  const ByteView cipher_key(keys.data() + 16, 32);
  const ByteView mac_key(keys.data() + 48, 32);
  EncryptedMedia media;
  media.media_key = media_key;
  media.blob = aes_cbc_encrypt(cipher_key, iv, plaintext);
  Bytes mac_input(iv.begin(), iv.end());
  mac_input.insert(mac_input.end(), media.blob.begin(), media.blob.end());
  const auto mac = hmac_sha256(mac_key, mac_input);
  media.blob.insert(media.blob.end(), mac.begin(), mac.begin() + 10);
  media.file_sha256 = sha256(plaintext);
  media.file_enc_sha256 = sha256(media.blob);
  media.file_length = plaintext.size();
  return media;
}

}  // namespace testkit::localservice
