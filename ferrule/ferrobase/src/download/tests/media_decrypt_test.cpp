// Checks and decryption of media held in memory: the order of the checks,
// the error of each, and the digests.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/download/media_decrypt.h"
#include "ferrule/ferrobase/src/download/tests/support/media_samples.h"
#include "testkit/localservice/digests.h"

namespace ferrule::ferrobase::download {
namespace {

using samples::Bytes;
using samples::MediaKind;
using Kind = MediaCryptoError::Kind;

const auto kKey = samples::sample_media_key("whole-blob");

std::optional<std::span<const std::uint8_t>> view(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return std::span<const std::uint8_t>(*bytes);
}

TEST(MediaDecrypt, RoundTripsEverySizeAroundTheBlockEdges) {
  for (const std::size_t size : {0U, 1U, 15U, 16U, 17U, 31U, 32U, 5000U}) {
    const auto plaintext = samples::sample_plaintext(size);
    const auto media = samples::sample_media(plaintext, MediaKind::Document, kKey);
    Bytes blob = media.blob;
    const Bytes enc = samples::bytes_of(media.file_enc_sha256);
    const Bytes sha = samples::bytes_of(media.file_sha256);
    const auto done = verify_and_decrypt(blob, kKey, 3, enc, sha);
    ASSERT_TRUE(done) << size << ": " << done.error().message();
    EXPECT_EQ(blob, plaintext) << size;
  }
}

// A MAC-valid file whose last block decrypts to `final_block`.
Bytes with_final_block(Bytes final_block) {
  Bytes blocks = samples::sample_plaintext(16, 9);
  blocks.insert(blocks.end(), final_block.begin(), final_block.end());
  return samples::seal_unpadded(blocks, MediaKind::Image, kKey);
}

Bytes block_ending_with(std::initializer_list<std::uint8_t> tail) {
  Bytes block(16 - tail.size(), 0x41);
  block.insert(block.end(), tail);
  return block;
}

TEST(MediaDecrypt, FailuresComeInTheirOrder) {
  const auto plaintext = samples::sample_plaintext(100);
  const auto good = samples::sample_media(plaintext, MediaKind::Image, kKey).blob;
  auto flipped_mac = good;
  flipped_mac.back() ^= 0x01;
  auto flipped_cipher = good;
  flipped_cipher[3] ^= 0x80;
  // 17 bytes of ciphertext: no whole number of blocks.
  const auto odd_length_valid_mac =
      samples::append_valid_mac(samples::sample_plaintext(17), MediaKind::Image, kKey);
  auto odd_length_bad_mac = odd_length_valid_mac;
  odd_length_bad_mac.back() ^= 0x01;
  struct Case {
    const char* name;
    Bytes blob;
    std::uint8_t media_type;
    Kind kind;
    std::string_view detail;  // of the CbcError, for Decryption
  };
  const Case cases[] = {
      {"empty", {}, 0, Kind::PayloadTooShort, ""},
      {"mac only", Bytes(10, 1), 0, Kind::PayloadTooShort, ""},
      {"flipped mac", flipped_mac, 0, Kind::InvalidMac, ""},
      {"flipped ciphertext", flipped_cipher, 0, Kind::InvalidMac, ""},
      {"wrong kind", good, 1, Kind::InvalidMac, ""},
      {"odd length, bad mac", odd_length_bad_mac, 0, Kind::InvalidMac, ""},
      {"odd length, valid mac", odd_length_valid_mac, 0, Kind::Decryption, "invalid ciphertext length"},
      {"padding 0", with_final_block(block_ending_with({0x00})), 0, Kind::Decryption, "failed to decrypt"},
      {"padding 17", with_final_block(block_ending_with({0x11})), 0, Kind::Decryption, "failed to decrypt"},
      {"padding 03 02", with_final_block(block_ending_with({0x03, 0x02})), 0, Kind::Decryption,
       "failed to decrypt"},
  };
  for (const auto& c : cases) {
    Bytes blob = c.blob;
    const auto done = decrypt_media_in_place(blob, kKey, c.media_type);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().kind(), c.kind) << c.name << ": " << done.error().debug();
    if (c.kind == Kind::Decryption) {
      ASSERT_NE(done.error().cbc_error(), nullptr) << c.name;
      EXPECT_EQ(done.error().cbc_error()->detail, c.detail) << c.name;
    }
  }
}

TEST(MediaDecrypt, UnknownKindIsOtherWithTheExpansionText) {
  Bytes blob = samples::sample_media(samples::sample_plaintext(40), MediaKind::Image, kKey).blob;
  const auto done = decrypt_media_in_place(blob, kKey, 11);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), Kind::Other);
  EXPECT_EQ(done.error().message(), "HKDF expand failed: unknown media kind 11");
}

TEST(MediaDecrypt, FullPaddingBlockDecryptsToNothingMore) {
  const Bytes first = samples::sample_plaintext(16, 3);
  Bytes blocks = first;
  blocks.insert(blocks.end(), 16, 0x10);
  Bytes blob = samples::seal_unpadded(blocks, MediaKind::Image, kKey);
  const auto done = decrypt_media_in_place(blob, kKey, 0);
  ASSERT_TRUE(done) << done.error().debug();
  EXPECT_EQ(blob, first);
}

TEST(MediaDecrypt, DigestsAreCheckedAfterDecryption) {
  const auto plaintext = samples::sample_plaintext(700);
  const auto media = samples::sample_media(plaintext, MediaKind::Video, kKey);
  const Bytes enc = samples::bytes_of(media.file_enc_sha256);
  const Bytes sha = samples::bytes_of(media.file_sha256);
  Bytes wrong = enc;
  wrong[0] ^= 1;
  const Bytes enc_short(enc.begin(), enc.end() - 1);
  Bytes enc_long = enc;
  enc_long.push_back(0);
  const Bytes sha_short(sha.begin(), sha.end() - 1);
  auto bad_mac = media.blob;
  bad_mac[media.blob.size() - 5] ^= 0x20;
  struct Case {
    const char* name;
    Bytes blob;
    std::optional<Bytes> enc;
    std::optional<Bytes> sha;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {"both right", media.blob, enc, sha, std::nullopt},
      {"neither given", media.blob, std::nullopt, std::nullopt, std::nullopt},
      {"wrong encrypted digest", media.blob, wrong, sha, Kind::EncryptedSha256Mismatch},
      {"31-byte encrypted digest", media.blob, enc_short, std::nullopt, Kind::EncryptedSha256Mismatch},
      {"33-byte encrypted digest", media.blob, enc_long, std::nullopt, Kind::EncryptedSha256Mismatch},
      {"wrong plaintext digest", media.blob, enc, wrong, Kind::PlaintextSha256Mismatch},
      {"31-byte plaintext digest", media.blob, std::nullopt, sha_short, Kind::PlaintextSha256Mismatch},
      {"bad mac beats a wrong digest", bad_mac, wrong, wrong, Kind::InvalidMac},
  };
  for (const auto& c : cases) {
    Bytes blob = c.blob;
    const auto done = verify_and_decrypt(blob, kKey, 1, view(c.enc), view(c.sha));
    if (!c.kind) {
      ASSERT_TRUE(done) << c.name << ": " << done.error().debug();
      EXPECT_EQ(blob, plaintext) << c.name;
      continue;
    }
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().kind(), *c.kind) << c.name << ": " << done.error().debug();
  }
}

TEST(MediaDecrypt, PlaintextDigestCheckNamesBothDigests) {
  const Bytes data = {'a', 'b', 'c'};
  const auto digest = testkit::localservice::sha256(data);
  EXPECT_TRUE(verify_plaintext_sha256(data, digest));
  EXPECT_EQ(lower_hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const Bytes expected = {0xAB, 0x01};
  const auto mismatch = verify_plaintext_sha256(data, expected);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(),
            "SHA-256 mismatch for plaintext media: expected ab01, got "
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Bytes longer(digest.begin(), digest.end());
  longer.push_back(0);
  EXPECT_FALSE(verify_plaintext_sha256(data, longer)) << "a 33-byte digest never matches";
}

}  // namespace
}  // namespace ferrule::ferrobase::download
