// Decryption while the body arrives: any split of the body gives the same
// plaintext, the final block and MAC are held back until the end, and the
// end checks come in their order with their texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "ferrule/ferrobase/src/download/media_crypto_error.h"
#include "ferrule/ferrobase/src/download/media_stream_decryptor.h"
#include "ferrule/ferrobase/src/download/tests/support/media_samples.h"

namespace ferrule::ferrobase::download {
namespace {

using samples::Bytes;
using samples::MediaKind;

const auto kStreamKey = samples::sample_media_key("stream");

struct Fed {
  std::expected<void, support::GeneralError> outcome;
  Bytes plaintext;
  /// Plaintext bytes the sink held before finish().
  std::size_t before_finish = 0;
};

/// Feeds `body` in reads of at most `step` bytes.
Fed feed(const Bytes& body, std::size_t step, std::optional<Bytes> enc = std::nullopt,
         std::optional<Bytes> sha = std::nullopt, std::uint8_t media_type = 0) {
  auto decryptor = MediaStreamDecryptor::create(kStreamKey, media_type, std::move(enc), std::move(sha));
  EXPECT_TRUE(decryptor);
  MemoryMediaSink sink;
  std::size_t offset = 0;
  while (offset < body.size()) {
    const auto space = decryptor->free_space();
    EXPECT_FALSE(space.empty());
    const std::size_t count = std::min({step, space.size(), body.size() - offset});
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(offset), count, space.begin());
    offset += count;
    const auto committed = decryptor->commit(count, sink);
    if (!committed) return {std::unexpected(committed.error()), sink.take(), 0};
  }
  const std::size_t before = sink.bytes().size();
  auto finished = decryptor->finish(sink);
  return {std::move(finished), sink.take(), before};
}

TEST(MediaStreamDecryptor, AnySplitOfTheBodyGivesThePlaintext) {
  for (const std::size_t size : {0U, 1U, 15U, 16U, 17U, 31U, 8000U, 8166U, 8192U, 8193U, 20000U, 100003U}) {
    const auto plaintext = samples::sample_plaintext(size, 5);
    const auto media = samples::sample_media(plaintext, MediaKind::Image, kStreamKey);
    for (const std::size_t step : {1U, 7U, 16U, 26U, 4096U, 8192U}) {
      const auto fed = feed(media.blob, step, samples::bytes_of(media.file_enc_sha256),
                            samples::bytes_of(media.file_sha256));
      ASSERT_TRUE(fed.outcome) << size << "/" << step << ": " << fed.outcome.error().message();
      EXPECT_EQ(fed.plaintext, plaintext) << size << "/" << step;
      // The final block and the MAC never leave before the end.
      EXPECT_LE(fed.before_finish + 16, media.blob.size() - 10) << size << "/" << step;
    }
  }
}

Bytes sealed_with_final_block(Bytes final_block) {
  Bytes blocks = samples::sample_plaintext(32, 1);
  blocks.insert(blocks.end(), final_block.begin(), final_block.end());
  return samples::seal_unpadded(blocks, MediaKind::Image, kStreamKey);
}

Bytes stream_block_ending_with(std::initializer_list<std::uint8_t> tail) {
  Bytes block(16 - tail.size(), 0x5A);
  block.insert(block.end(), tail);
  return block;
}

TEST(MediaStreamDecryptor, EndChecksFailWithTheirTexts) {
  const auto media = samples::sample_media(samples::sample_plaintext(300), MediaKind::Image, kStreamKey);
  auto flipped_mac = media.blob;
  flipped_mac[flipped_mac.size() - 1] ^= 0x04;
  const Bytes good = media.blob;
  struct Case {
    const char* name;
    Bytes body;
    const char* text;
  };
  const Case cases[] = {
      {"empty body", {}, "Invalid final media size"},
      {"10 bytes", Bytes(10, 7), "Invalid final media size"},
      {"25 bytes", Bytes(25, 7), "Invalid final media size"},
      {"27 bytes", Bytes(27, 7), "Invalid final media size"},
      {"one byte cut", Bytes(good.begin(), good.end() - 1), "Invalid final media size"},
      {"flipped mac", flipped_mac, "MAC mismatch"},
      {"padding 0", sealed_with_final_block(stream_block_ending_with({0x00})), "Invalid PKCS7 padding"},
      {"padding 17", sealed_with_final_block(stream_block_ending_with({0x11})), "Invalid PKCS7 padding"},
      {"padding 03 02", sealed_with_final_block(stream_block_ending_with({0x03, 0x02})), "Bad PKCS7 padding bytes"},
      {"padding 10 in a short tail", sealed_with_final_block(stream_block_ending_with({0x0F, 0x10})),
       "Bad PKCS7 padding bytes"},
  };
  for (const auto& c : cases) {
    const auto fed = feed(c.body, 8192);
    ASSERT_FALSE(fed.outcome) << c.name;
    EXPECT_EQ(fed.outcome.error().message(), c.text) << c.name;
  }
}

TEST(MediaStreamDecryptor, SmallestBodyAndFullPaddingBlock) {
  // 26 bytes: one block and the MAC, up to 15 bytes of plaintext.
  const auto fifteen = samples::sample_plaintext(15);
  const auto smallest = samples::sample_media(fifteen, MediaKind::Audio, kStreamKey);
  ASSERT_EQ(smallest.blob.size(), 26U);
  const auto fed = feed(smallest.blob, 3, std::nullopt, std::nullopt, 2);
  ASSERT_TRUE(fed.outcome) << fed.outcome.error().message();
  EXPECT_EQ(fed.plaintext, fifteen);

  const Bytes first = samples::sample_plaintext(32, 1);
  const auto full = feed(sealed_with_final_block(Bytes(16, 0x10)), 8192);
  ASSERT_TRUE(full.outcome) << full.outcome.error().message();
  EXPECT_EQ(full.plaintext, first);
}

TEST(MediaStreamDecryptor, DigestsAreCheckedAroundThePadding) {
  const auto plaintext = samples::sample_plaintext(9000);
  const auto media = samples::sample_media(plaintext, MediaKind::Image, kStreamKey);
  const Bytes enc = samples::bytes_of(media.file_enc_sha256);
  const Bytes sha = samples::bytes_of(media.file_sha256);
  Bytes wrong = enc;
  wrong[31] ^= 1;
  auto flipped_mac = media.blob;
  flipped_mac[flipped_mac.size() - 10] ^= 0x01;
  using CryptoKind = MediaCryptoError::Kind;
  struct Case {
    const char* name;
    Bytes body;
    std::optional<Bytes> enc;
    std::optional<Bytes> sha;
    std::optional<CryptoKind> kind;  // a MediaCryptoError
    const char* text;          // otherwise this text
  };
  const Case cases[] = {
      {"wrong encrypted digest", media.blob, wrong, sha, CryptoKind::EncryptedSha256Mismatch, nullptr},
      {"31-byte encrypted digest", media.blob, Bytes(enc.begin(), enc.end() - 1), std::nullopt,
       CryptoKind::EncryptedSha256Mismatch, nullptr},
      {"wrong plaintext digest", media.blob, enc, wrong, CryptoKind::PlaintextSha256Mismatch, nullptr},
      {"33-byte plaintext digest", media.blob, std::nullopt,
       [&] {
         Bytes b = sha;
         b.push_back(0);
         return b;
       }(),
       CryptoKind::PlaintextSha256Mismatch, nullptr},
      {"mac failure beats a wrong digest", flipped_mac, wrong, wrong, std::nullopt, "MAC mismatch"},
  };
  for (const auto& c : cases) {
    const auto fed = feed(c.body, 4096, c.enc, c.sha);
    ASSERT_FALSE(fed.outcome) << c.name;
    if (c.kind) {
      const auto* crypto = fed.outcome.error().find<MediaCryptoError>();
      ASSERT_NE(crypto, nullptr) << c.name << ": " << fed.outcome.error().message();
      EXPECT_EQ(crypto->kind(), *c.kind) << c.name;
    } else {
      EXPECT_EQ(fed.outcome.error().message(), c.text) << c.name;
    }
  }
}

TEST(MediaStreamDecryptor, UnknownKindFailsAtCreation) {
  const auto decryptor = MediaStreamDecryptor::create(kStreamKey, 12, std::nullopt, std::nullopt);
  ASSERT_FALSE(decryptor);
  EXPECT_EQ(decryptor.error().message(), "HKDF expand failed: unknown media kind 12");
}

}  // namespace
}  // namespace ferrule::ferrobase::download
