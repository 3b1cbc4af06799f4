// The field walker with a field-length limit: longer fields are skipped as
// they inflate instead of being buffered.
#include "ferrule/ferrobase/src/history_sync/field_walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/src/history_sync/tests/history_fixture.h"

namespace ferrule::ferrobase::history_sync {
namespace {

using namespace testing;  // NOLINT: the fixture's builders

struct LimitWalkStep {
  std::uint32_t number = 0;
  bool oversized = false;
  std::uint64_t total_len = 0;
  std::size_t value_size = 0;
};

struct LimitWalked {
  std::vector<LimitWalkStep> steps;
  std::optional<std::string> error;
  std::size_t max_buffered = 0;  // the most inflated bytes held at once
};

LimitWalked walk_with_field_limit(const Bytes& blob, std::uint64_t max_field) {
  constexpr std::size_t kLimitWalkStep = 32;
  binary::InflateReader reader(blob, kLimitWalkStep, kLimitWalkStep, 64 * 1024 * 1024);
  FieldWalker walker(reader, max_field);
  LimitWalked walked;
  while (true) {
    auto field = walker.next();
    walked.max_buffered = std::max(walked.max_buffered, reader.unconsumed().size());
    if (!field) {
      walked.error = error_text(field.error());
      return walked;
    }
    if (!*field) return walked;
    walked.steps.push_back({(*field)->field_number, (*field)->oversized, (*field)->total_len, (*field)->value().size()});
  }
}

TEST(FieldWalkerLimit, LongFieldIsHandedOutOversizedAndSkippedWithoutBuffering) {
  const std::string big(100'000, 'q');
  const auto walked = walk_with_field_limit(deflate_text(len_field(3, "ab") + len_field(2, big) + varint_field(4, 9)), 64);
  ASSERT_FALSE(walked.error) << *walked.error;
  ASSERT_EQ(walked.steps.size(), 3U);
  EXPECT_FALSE(walked.steps[0].oversized);
  EXPECT_EQ(walked.steps[0].value_size, 2U);
  EXPECT_EQ(walked.steps[1].number, 2U);
  EXPECT_TRUE(walked.steps[1].oversized);
  EXPECT_EQ(walked.steps[1].total_len, 1 + 3 + big.size());
  EXPECT_EQ(walked.steps[1].value_size, 0U);
  EXPECT_EQ(walked.steps[2].number, 4U);
  // The long value never sat in the buffer whole.
  EXPECT_LT(walked.max_buffered, 4096U);
}

TEST(FieldWalkerLimit, FieldsUpToTheLimitAndOtherWireTypesAreUnaffected) {
  const std::string value(60, 'v');
  const std::string field = len_field(2, value);  // 62 bytes
  const auto walked = walk_with_field_limit(deflate_text(field + varint_field(1, 300)), field.size());
  ASSERT_FALSE(walked.error);
  ASSERT_EQ(walked.steps.size(), 2U);
  EXPECT_FALSE(walked.steps[0].oversized);
  EXPECT_EQ(walked.steps[0].value_size, value.size());
  EXPECT_FALSE(walked.steps[1].oversized);
}

TEST(FieldWalkerLimit, AnnouncedLengthBeyondTheStreamIsATruncationNotAnAllocation) {
  const auto walked = walk_with_field_limit(deflate_text(tag(2, 2) + varint(std::uint64_t{1} << 50) + "xyz"), 64);
  ASSERT_EQ(walked.steps.size(), 1U);
  EXPECT_TRUE(walked.steps[0].oversized);
  EXPECT_EQ(walked.error, "length-delimited field truncated");
  EXPECT_LT(walked.max_buffered, 4096U);
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
