#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <openssl/hmac.h>

#include "ferrule/ferrobase/src/crypto/inline_bytes.h"
#include "ferrule/ferrobase/src/crypto/md5.h"
#include "ferrule/ferrobase/src/crypto/streaming_sidecar.h"
#include "testkit/support/hex.h"

namespace ferrule::ferrobase::crypto {
namespace {

TEST(Md5Test, RfcTestSuiteDigests) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    const auto digest = Md5::of(c.input);
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(testkit::support::lower_hex(*digest), c.digest) << c.input;
  }
}

TEST(Md5Test, PiecesGiveTheSameDigestAsOneCall) {
  auto md5 = Md5::create();
  ASSERT_TRUE(md5.has_value());
  md5->update("a");
  md5->update(std::string_view());
  md5->update("bc");
  const auto digest = std::move(*md5).finalize();
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(testkit::support::lower_hex(*digest), "900150983cd24fb0d6963f7d28e17f72");
}

std::vector<std::uint8_t> stream_of(std::size_t length) {
  std::vector<std::uint8_t> out(length);
  std::mt19937 random(static_cast<std::uint32_t>(length));
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

/// The sidecar computed window by window, straight from its definition.
std::vector<std::uint8_t> reference_sidecar(std::span<const std::uint8_t> key, std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> out;
  for (std::size_t start = 0; start < stream.size(); start += StreamingSidecar::kChunkSize) {
    const std::size_t length = std::min(StreamingSidecar::kWindowSize, stream.size() - start);
    std::array<std::uint8_t, 32> tag{};
    unsigned int tag_length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), stream.data() + start, length, tag.data(), &tag_length);
    out.insert(out.end(), tag.begin(), tag.begin() + StreamingSidecar::kEntrySize);
  }
  return out;
}

TEST(StreamingSidecarTest, MatchesTheWindowDefinitionForAnyLengthAndFeedPattern) {
  const std::vector<std::uint8_t> key(32, 0x5A);
  const std::size_t lengths[] = {0, 1, 100, 65'535, 65'536, 65'537, 65'551, 65'552, 65'553, 131'072, 131'088, 200'000};
  const std::size_t piece_sizes[] = {1'000'000, 7, 4'096, 65'552, 16};
  for (const std::size_t length : lengths) {
    const auto stream = stream_of(length);
    const auto expected = reference_sidecar(key, stream);
    for (const std::size_t piece : piece_sizes) {
      if (piece == 7 && length > 70'000) continue;  // keeps the test quick
      SCOPED_TRACE("length " + std::to_string(length) + ", pieces of " + std::to_string(piece));
      auto sidecar = StreamingSidecar::create(key);
      ASSERT_TRUE(sidecar.has_value());
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        sidecar->update(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
      }
      EXPECT_EQ(sidecar->bytes_fed(), length);
      const auto result = std::move(*sidecar).finish();
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(*result, expected);
    }
  }
}

TEST(StreamingSidecarTest, ExactlyOneWindowGivesTwoEntriesAndShortStreamsOne) {
  const std::vector<std::uint8_t> key(32, 1);
  struct Case {
    std::size_t length;
    std::size_t entries;
  };
  const Case cases[] = {{65'552, 2}, {65'536, 1}, {65'537, 2}, {65'551, 2}, {10, 1}, {0, 0}};
  for (const auto& c : cases) {
    auto sidecar = StreamingSidecar::create(key);
    ASSERT_TRUE(sidecar.has_value());
    sidecar->update(stream_of(c.length));
    const auto result = std::move(*sidecar).finish();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->size(), c.entries * StreamingSidecar::kEntrySize) << c.length;
  }
}

TEST(StreamingSidecarTest, WrongMacKindReportsItsErrorOnce) {
  auto sidecar = StreamingSidecar::create(std::vector<std::uint8_t>(32, 2), MacKind::HmacSha512);
  ASSERT_TRUE(sidecar.has_value());
  sidecar->update(stream_of(150'000));
  const auto result = std::move(*sidecar).finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Expected HmacSha256 for finalize_sha256_array");
}

TEST(InlineBytes128Test, StaysInlineUpTo128AndMovesWithRoomBeyond) {
  InlineBytes128 buffer;
  const auto first = stream_of(100);
  const auto second = stream_of(28);
  buffer.extend(first);
  buffer.extend(second);
  EXPECT_TRUE(buffer.is_inline());
  EXPECT_EQ(buffer.size(), 128U);

  const std::uint8_t one = 0xEE;
  buffer.extend(std::span(&one, 1));
  EXPECT_FALSE(buffer.is_inline());
  EXPECT_EQ(buffer.size(), 129U);
  EXPECT_GE(buffer.capacity(), 257U);

  std::vector<std::uint8_t> expected(first);
  expected.insert(expected.end(), second.begin(), second.end());
  expected.push_back(one);
  EXPECT_TRUE(std::ranges::equal(buffer.view(), expected));

  buffer.extend(first);
  expected.insert(expected.end(), first.begin(), first.end());
  EXPECT_TRUE(std::ranges::equal(buffer.view(), expected));
}

TEST(InlineBytes128Test, OneLargeAppendGoesStraightToTheHeap) {
  InlineBytes128 buffer;
  const auto big = stream_of(500);
  buffer.extend(big);
  EXPECT_FALSE(buffer.is_inline());
  EXPECT_GE(buffer.capacity(), 628U);
  EXPECT_TRUE(std::ranges::equal(buffer.view(), big));
}

}  // namespace
}  // namespace ferrule::ferrobase::crypto
