// Tests of media encryption: the same bytes as the test service's own
// media encryption, a round trip through the decryption, the output's size
// and the sidecar default.
#include "ferrule/ferrobase/src/download/media_encrypt.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "ferrule/ferrobase/src/download/media_decrypt.h"
#include "testkit/localservice/media_blob.h"

namespace ferrule::ferrobase::download {
namespace {

std::array<std::uint8_t, 32> me_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return key;
}

std::vector<std::uint8_t> me_plain(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{3});
  return bytes;
}

TEST(MediaEncrypt, MatchesTheServiceFormatAndDecryptsBack) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{100'000}}) {
    SCOPED_TRACE(size);
    const auto plain = me_plain(size);
    const auto key = me_key(0x42);
    const auto upload = encrypt_in_memory(plain, 4, key);
    ASSERT_TRUE(upload.has_value());
    const auto expected =
        testkit::localservice::encrypt_media(plain, testkit::localservice::MediaKind::History, key);
    EXPECT_EQ(upload->ciphertext, expected.blob);
    EXPECT_EQ(upload->metadata.file_sha256, expected.file_sha256);
    EXPECT_EQ(upload->metadata.file_enc_sha256, expected.file_enc_sha256);
    EXPECT_EQ(upload->metadata.file_length, size);
    EXPECT_EQ(upload->metadata.media_key, key);
    // Allocated once: exactly the room of the whole blocks, a padded block and the MAC.
    EXPECT_EQ(upload->ciphertext.size(), (size / 16) * 16 + 26);
    EXPECT_EQ(upload->ciphertext.capacity(), (size / 16) * 16 + 26);

    auto blob = upload->ciphertext;
    ASSERT_TRUE(
        verify_and_decrypt(blob, key, 4, upload->metadata.file_enc_sha256, upload->metadata.file_sha256));
    EXPECT_EQ(blob, plain);
  }
}

TEST(MediaEncrypt, FreshKeysSidecarsAndUnknownKinds) {
  const auto plain = me_plain(200'000);
  const auto first = encrypt_in_memory(plain, 0);
  const auto second = encrypt_in_memory(plain, 0);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->metadata.media_key, second->metadata.media_key);
  EXPECT_FALSE(first->metadata.sidecar.has_value());  // images have none by default

  const auto video = encrypt_in_memory(plain, 1);
  ASSERT_TRUE(video.has_value());
  ASSERT_TRUE(video->metadata.sidecar.has_value());
  // One 10-byte entry per started 64 KiB chunk of the encrypted stream.
  EXPECT_EQ(video->metadata.sidecar->size(), ((video->ciphertext.size() + 65'535) / 65'536) * 10);
  EXPECT_FALSE(encrypt_in_memory(plain, 2, std::nullopt, false)->metadata.sidecar.has_value());

  const auto unknown = encrypt_in_memory(plain, 11);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().message().find("HKDF expand failed"), std::string::npos);
}

TEST(MediaEncrypt, StreamingInPiecesGivesTheSameFile) {
  const auto plain = me_plain(70'001);
  const auto key = me_key(9);
  auto encryptor = MediaEncryptor::create(key, 3, false);
  ASSERT_TRUE(encryptor.has_value());
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < plain.size(); at += 777) {
    const auto piece =
        std::span<const std::uint8_t>(plain).subspan(at, std::min<std::size_t>(777, plain.size() - at));
    ASSERT_TRUE(encryptor->update(piece, out).has_value());
  }
  const auto metadata = std::move(*encryptor).finish(out);
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(out, encrypt_in_memory(plain, 3, key)->ciphertext);
}

}  // namespace
}  // namespace ferrule::ferrobase::download
