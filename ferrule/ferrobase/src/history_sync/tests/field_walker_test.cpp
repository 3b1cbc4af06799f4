#include "ferrule/ferrobase/src/history_sync/field_walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/src/history_sync/tests/history_fixture.h"

namespace ferrule::ferrobase::history_sync {
namespace {

using namespace testing;  // NOLINT: the fixture's builders

struct Walked {
  std::vector<std::pair<std::uint32_t, std::string>> fields;  // number, value
  std::optional<std::string> error;
};

Walked walk(const Bytes& blob, std::size_t limit = 64 * 1024 * 1024, std::size_t step = 64 * 1024) {
  binary::InflateReader reader(blob, step, step, limit);
  FieldWalker walker(reader);
  Walked walked;
  while (true) {
    auto field = walker.next();
    if (!field) {
      walked.error = error_text(field.error());
      return walked;
    }
    if (!*field) return walked;
    walked.fields.emplace_back((*field)->field_number, std::string(as_chars((*field)->value())));
  }
}

TEST(FieldWalker, EmptyStreamEndsAtOnceAndACutStreamFails) {
  EXPECT_EQ(walk(deflate_text("")).fields.size(), 0U);
  EXPECT_FALSE(walk(deflate_text("")).error);
  const auto cut = walk(deflate_text(len_field(2, "abc"), /*finish=*/false));
  EXPECT_EQ(cut.error, "zlib stream truncated (missing terminator)");
  ASSERT_EQ(cut.fields.size(), 1U);  // the field before the cut was whole
  EXPECT_EQ(cut.fields[0].second, "abc");
}

TEST(FieldWalker, BrokenTopLevelFieldsFailWithTheirTexts) {
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {tag(5, 3), "unknown wire type 3"},
      {tag(5, 7) + "x", "unknown wire type 7"},
      {tag(2, 2) + varint(10) + "short", "length-delimited field truncated"},
      {tag(2, 2) + varint(std::uint64_t{1} << 40) + "x", "length-delimited field truncated"},
      {tag(9, 1) + "1234567", "fixed64 field truncated"},
      {tag(9, 5) + "123", "fixed32 field truncated"},
      {tag(9, 0) + overlong_varint(), "truncated or overlong varint"},
      {overlong_varint(), "truncated or overlong varint"},
      {tag(9, 0) + "\x80", "truncated or overlong varint"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walk(deflate_text(c.bytes)).error, c.error) << c.error;
  }
}

TEST(FieldWalker, HandsOutEveryWireTypeWithItsValue) {
  const std::string bytes = varint_field(1, 300) + tag(3, 1) + "ABCDEFGH" + tag(4, 5) + "WXYZ" + len_field(2, "hi");
  const auto walked = walk(deflate_text(bytes));
  ASSERT_FALSE(walked.error);
  ASSERT_EQ(walked.fields.size(), 4U);
  EXPECT_EQ(walked.fields[1], (std::pair<std::uint32_t, std::string>{3, "ABCDEFGH"}));
  EXPECT_EQ(walked.fields[2], (std::pair<std::uint32_t, std::string>{4, "WXYZ"}));
  EXPECT_EQ(walked.fields[3], (std::pair<std::uint32_t, std::string>{2, "hi"}));
}

TEST(FieldWalker, AFieldLargerThanTheBufferIsHandedOutWhole) {
  std::string big(300 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  const auto walked = walk(deflate_text(len_field(2, big) + len_field(7, "after")), 64 * 1024 * 1024, 4096);
  ASSERT_FALSE(walked.error) << *walked.error;
  ASSERT_EQ(walked.fields.size(), 2U);
  EXPECT_EQ(walked.fields[0].second, big);
  EXPECT_EQ(walked.fields[1].second, "after");
}

TEST(FieldWalker, InflatingPastTheLimitFails) {
  // 2 MiB of zeros compresses to about 2 KiB: a small bomb against a 1 MiB cap.
  const std::string bomb = len_field(2, std::string(2 * 1024 * 1024, '\0'));
  const auto walked = walk(deflate_text(bomb), 1024 * 1024);
  EXPECT_EQ(walked.error, "decompressed payload exceeds 1048576 bytes");
}

TEST(FieldWalker, CorruptDeflateDataIsADecompressionError) {
  Bytes blob = deflate_text(len_field(2, std::string(1000, 'a')));
  blob[4] ^= 0xFF;
  blob[5] ^= 0xFF;
  binary::InflateReader reader(blob, 4096, 4096, 1 << 20);
  FieldWalker walker(reader);
  auto field = walker.next();
  ASSERT_FALSE(field.has_value());
  EXPECT_EQ(field.error().kind(), HistorySyncError::Kind::DecompressionError);
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
