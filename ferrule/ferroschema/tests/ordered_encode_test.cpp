// The ordered encoder: the generated serializer's bytes where they already are
// the protocol's, the walk where a oneof or a required field makes them differ.
#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/ferroschema/src/size_cache.h"
#include "ferrule/ferroschema/src/wire_encode.h"
#include "ferrule/ferroschema/tests/wire_bytes.h"

namespace ferrule::ferroschema {
namespace {

using testing::bytes_of;

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++count;
  return count;
}

TEST(OrderedEncodeTest, InOrderValuesUseTheGeneratedBytes) {
  Message m;
  m.mutable_image_message()->set_url("u");
  m.mutable_image_message()->mutable_context_info()->mutable_quoted_message()->set_conversation("q");
  m.mutable_message_context_info()->set_message_secret(std::string(32, 'k'));
  EXPECT_EQ(encode_ordered(m), m.SerializeAsString());
  EXPECT_EQ(encoded_len(m), m.ByteSizeLong());
}

// Twenty carousel cards in a quoted message, each with a header whose oneof
// member comes before field 5: more nested lengths than the size cache holds
// inline, all walked, below a part that is in order.
TEST(OrderedEncodeTest, DeepWalkWithManyNestedLengths) {
  Message m;
  m.mutable_extended_text_message()->set_text("see above");
  auto* quoted = m.mutable_extended_text_message()->mutable_context_info()->mutable_quoted_message();
  auto* carousel = quoted->mutable_interactive_message()->mutable_carousel_message();
  for (int i = 0; i < 20; ++i) {
    auto* card = carousel->add_cards();
    card->mutable_header()->set_title("t");
    card->mutable_header()->set_jpeg_thumbnail("j");
    card->mutable_header()->set_has_media_attachment(true);
    card->mutable_body()->set_text(std::string(static_cast<std::size_t>(i), 'b'));
  }
  const std::string bytes = encode_ordered(m);
  EXPECT_EQ(bytes.size(), m.ByteSizeLong()) << "reordering keeps the size";
  EXPECT_EQ(encoded_len(m), bytes.size());
  EXPECT_NE(bytes, m.SerializeAsString());
  EXPECT_EQ(count_of(bytes, bytes_of("0A 01 74 32 01 6A 28 01")), 20U);
  Message back;
  ASSERT_TRUE(decode_checked(bytes, back).has_value());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(m, back));
}

TEST(OrderedEncodeTest, UnsetRequiredFieldsAreWrittenInsideAnInOrderParent) {
  Message m;
  m.set_conversation("x");
  m.mutable_extended_text_message()->add_end_card_tiles()->set_caption("c");
  const std::string bytes = encode_ordered(m);
  // The tile carries all four texts, three of them empty.
  EXPECT_NE(bytes.find(bytes_of("0A 00 12 01 63 1A 00 22 00")), std::string::npos);
  EXPECT_EQ(encoded_len(m), bytes.size());
  Message back;
  ASSERT_TRUE(decode_checked(bytes, back).has_value());
  EXPECT_EQ(encode_ordered(back), bytes);
}

// A reply whose quoted message holds cards that the generated code writes out
// of order, so the walk writes it.
Message reordered_message() {
  Message m;
  auto* carousel = m.mutable_extended_text_message()
                       ->mutable_context_info()
                       ->mutable_quoted_message()
                       ->mutable_interactive_message()
                       ->mutable_carousel_message();
  auto* card = carousel->add_cards();
  card->mutable_header()->set_title("t");
  card->mutable_header()->set_jpeg_thumbnail("j");
  card->mutable_header()->set_has_media_attachment(true);
  return m;
}

TEST(OrderedEncodeTest, TheSizeLimitIsCheckedBeforeWriting) {
  Message in_order;
  in_order.set_conversation("hello");
  ASSERT_EQ(encode_ordered(in_order), in_order.SerializeAsString());
  ASSERT_NE(encode_ordered(reordered_message()), reordered_message().SerializeAsString()) << "walked";
  for (const Message& m : {in_order, reordered_message()}) {
    const std::string bytes = encode_ordered(m);
    const auto at_limit = detail::try_encode_ordered_within(m, bytes.size());
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(*at_limit, bytes);
    const auto over = detail::try_encode_ordered_within(m, bytes.size() - 1);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), EncodeError::too_large);
    EXPECT_EQ(*try_encode_ordered(m), bytes);
  }
}

// These checks guard invariants, not input: they hold in release builds too.
using OrderedEncodeDeathTest = ::testing::Test;

TEST_F(OrderedEncodeDeathTest, AnEncodingPastTheLimitStopsTheProcess) {
  const Message m = reordered_message();
  const std::size_t size = encode_ordered(m).size();
  std::string out = "prefix";
  detail::encode_ordered_append_within(m, out, size);
  EXPECT_EQ(out.size(), 6 + size);
  EXPECT_DEATH(
      {
        std::string again;
        detail::encode_ordered_append_within(m, again, size - 1);
      },
      "exceeds the limit of");
}

TEST_F(OrderedEncodeDeathTest, TheSizeCacheStopsOnEntriesTheSizePassDidNotReserve) {
  detail::SizeCache cache;
  for (std::size_t i = 0; i < 20; ++i) cache.set(cache.reserve(), 1000 + i);  // past the 16 inline entries
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(cache.next(), 1000 + i);
  cache.expect_consumed();

  EXPECT_DEATH((void)cache.next(), "write pass took entry 21, 20 reserved");
  EXPECT_DEATH(
      {
        detail::SizeCache fresh;
        fresh.set(0, 1);
      },
      "entry 0 filled, 0 reserved");
  EXPECT_DEATH(
      {
        detail::SizeCache partly_read;
        partly_read.set(partly_read.reserve(), 1);
        (void)partly_read.reserve();
        (void)partly_read.next();
        partly_read.expect_consumed();
      },
      "took 1 of 2 entries");
}

}  // namespace
}  // namespace ferrule::ferroschema
