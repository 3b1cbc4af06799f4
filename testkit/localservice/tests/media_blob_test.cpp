#include "testkit/localservice/media_blob.h"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace testkit::localservice {
namespace {

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(HkdfTest, MatchesTheFirstTestCaseOfRfc5869) {
  const auto okm = hkdf_sha256(Bytes(22, 0x0b), from_hex("000102030405060708090a0b0c"),
                               from_hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(to_hex(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(HkdfTest, ThirdTestCaseOfRfc5869HasNoSaltAndNoInfo) {
  const auto okm = hkdf_sha256(Bytes(22, 0x0b), {}, {}, 42);
  EXPECT_EQ(to_hex(okm),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(MediaInfoTextTest, EveryKindHasItsInfoText) {
  const std::vector<std::pair<MediaKind, std::string_view>> table = {
      {MediaKind::Image, "ZaravUzu Image Keys"},
      {MediaKind::Video, "ZaravUzu Video Keys"},
      {MediaKind::Audio, "ZaravUzu Audio Keys"},
      {MediaKind::Document, "ZaravUzu Document Keys"},
      {MediaKind::History, "ZaravUzu History Keys"},
      {MediaKind::AppState, "ZaravUzu App State Keys"},
      {MediaKind::ImageAlias6, "ZaravUzu Image Keys"},
      {MediaKind::StickerPack, "ZaravUzu Sticker Pack Keys"},
      {MediaKind::StickerPackThumbnail, "ZaravUzu Sticker Pack Thumbnail Keys"},
      {MediaKind::LinkThumbnail, "ZaravUzu Link Thumbnail Keys"},
      {MediaKind::ImageAlias10, "ZaravUzu Image Keys"},
  };
  for (const auto& [kind, text] : table) EXPECT_EQ(media_info_text(kind), text) << static_cast<int>(kind);
}

/// Decrypts a blob the way a downloader does, written here from the format:
/// HMAC over IV and ciphertext, then AES-256-CBC with PKCS#7.
std::optional<Bytes> decrypt(const Bytes& blob, const Key32& media_key, MediaKind kind) {
  if (blob.size() < 10 + 16) return std::nullopt;
  const auto keys = hkdf_sha256(media_key, {}, ByteView(reinterpret_cast<const std::uint8_t*>(media_info_text(kind).data()),
                                                        media_info_text(kind).size()),
                                112);
  const Bytes ciphertext(blob.begin(), blob.end() - 10);
  Bytes mac_input(keys.begin(), keys.begin() + 16);
  mac_input.insert(mac_input.end(), ciphertext.begin(), ciphertext.end());
  std::uint8_t mac[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), keys.data() + 48, 32, mac_input.data(), mac_input.size(), mac, &length);
  if (!std::equal(mac, mac + 10, blob.end() - 10)) return std::nullopt;
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(ciphertext.size());
  int written = 0;
  int tail = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keys.data() + 16, keys.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(written + tail));
  return out;
}

TEST(EncryptMediaTest, BlobDecryptsWithTheKeysOfItsKindAndNamesItsHashes) {
  const Key32 key = KeySource::from_seed("media").secret("key");
  for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    const Bytes file(size, 0x42);
    const auto media = encrypt_media(file, MediaKind::Document, key);
    EXPECT_EQ(media.blob.size(), (size / 16 + 1) * 16 + 10) << size;
    EXPECT_EQ(decrypt(media.blob, key, MediaKind::Document), file) << size;
    EXPECT_FALSE(decrypt(media.blob, key, MediaKind::Image)) << "another kind's keys must not open it";
    EXPECT_EQ(media.file_sha256, sha256(file));
    EXPECT_EQ(media.file_enc_sha256, sha256(media.blob));
    EXPECT_EQ(media.file_length, size);
    EXPECT_EQ(media.media_key, key);
  }
}

}  // namespace
}  // namespace testkit::localservice
